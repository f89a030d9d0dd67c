/*
 * Lays out a Homebrew prefix on disk and runs programs from it. The constructor creates the
 * folders, copies in the brew and arch executables and writes the formula table. Installing goes
 * through brew, which is started by way of arch; every process is spawned by runProgram, which
 * also collects its output. The listen functions edit configuration files that must already be
 * there, while layOutKeg writes a keg directly, without running brew.
 */
#include "Support/HomebrewFixture.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fenmarl::testing {

namespace {

namespace fs = std::filesystem;

// Replaces an earlier copy and sets mode 0755, whatever the source's mode was.
void copyExecutable(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// Reads both pipes until they close, so a chatty child never blocks on a full pipe.
void drain(int outFd, int errFd, ProgramOutput& output) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a closed write end can show up as POLLHUP alone,
            // and the read below then returns 0 and retires the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[8192];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so this pipe drops out while the other is still
                // read. The caller keeps its own copy of the number and does the closing.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

std::string platformToolsDirectory() {
    return FENMARL_PLATFORM_TOOLS;
}
std::string platformTool(const std::string& name) {
    return platformToolsDirectory() + "/" + name;
}
std::string defaultFormulaTablePath() {
    return platformTool("formulae.json");
}
std::string wholeFormulaTablePath() {
    return platformTool("all-formulae.json");
}

// Runs the program to its end with /dev/null as its input. `path` is taken as it stands, without a
// search through PATH. Without `environment` the child inherits this process's variables; an empty
// list gives it none.
ProgramOutput runProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::optional<std::vector<std::string>>& environment) {
    // posix_spawn wants pointers to non-const char but does not write through them. The strings
    // belong to the caller and outlive the call, so nothing is copied.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const auto& entry : *environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
    }
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipes' own descriptors out of the child. The dup2 actions below make
    // copies on 1 and 2 without that flag, and only those survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ProgramOutput output;
    if (spawned == 0) {
        // The parent's write ends are closed by now; otherwise the pipes would never reach their
        // end and this would not return. A descendant of the child that keeps its output open
        // delays it in the same way.
        drain(out[0], err[0], output);
    }
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawn returns its error number instead of setting errno. It is thrown only here, after
    // the descriptors are closed.
    if (spawned != 0) {
        throw std::runtime_error("could not start " + path + ": " + std::strerror(spawned));
    }
    int status = 0;
    // Waiting comes after draining: a child stuck on a full pipe would never exit. An interrupted
    // wait is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention for signals: a child killed by SIGKILL, number 9, gives 137.
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
}

// An empty `home` makes the root double as the home directory. That reads root_, not the
// moved-from parameter, so root_ must be declared before home_ in the class.
HomebrewFixture::HomebrewFixture(std::string root, const std::optional<std::string>& formulaTable, std::string home)
    : root_(std::move(root)), home_(home.empty() ? root_ : std::move(home)) {
    for (const char* folder : {"bin", "sbin", "Cellar", "opt", "etc", "var", "Library/Homebrew"}) {
        fs::create_directories(prefix() + "/" + folder);
    }
    // A copy, not a link: brew finds its prefix from where its executable really lies.
    copyExecutable(platformTool("brew"), brewPath());
    copyExecutable(platformTool("arch"), archPath());
    // `formulaTable` holds the JSON text itself, not a path; only the default is read from a file.
    writeFormulaTable(formulaTable ? *formulaTable : readFile(defaultFormulaTablePath()));
}

void HomebrewFixture::writeFormulaTable(const std::string& json) const {
    writeFile(formulaTablePath(), json);
}

// Installing nginx, for example, runs arch with the arguments -arm64, the brew path, install,
// --formula, nginx. The environment is given in full, so no variable of the calling process
// reaches brew. A failing status is returned, not thrown.
ProgramOutput HomebrewFixture::brew(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"-arm64", brewPath()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(archPath(), all,
                      std::vector<std::string>{
                          "PATH=" + prefix() + "/bin:" + prefix() + "/sbin:/usr/bin:/bin:/usr/sbin:/sbin",
                          "HOME=" + home_, "LANG=C.UTF-8", "HOMEBREW_NO_AUTO_UPDATE=1", "HOMEBREW_NO_ANALYTICS=1",
                          "HOMEBREW_NO_ENV_HINTS=1", "HOMEBREW_NO_COLOR=1", "HOMEBREW_NO_INSTALL_CLEANUP=1",
                          "HOMEBREW_NO_BOOTSNAP=1", "HOMEBREW_NO_INSTALL_UPGRADE=1"});
}

void HomebrewFixture::install(const std::vector<std::string>& formulae) const {
    std::vector<std::string> arguments{"install", "--formula"};
    arguments.insert(arguments.end(), formulae.begin(), formulae.end());
    const ProgramOutput result = brew(arguments);
    if (result.status != 0) {
        throw std::runtime_error("brew install failed with status " + std::to_string(result.status) + ":\n" +
                                 result.out + result.err);
    }
}

void HomebrewFixture::listenNginxOnLoopback(int port) const {
    const std::string listen = "listen       8080;";
    std::string text = readFile(nginxConfiguration());
    const std::size_t at = text.find(listen);
    if (at == std::string::npos) {
        throw std::runtime_error("no \"" + listen + "\" in " + nginxConfiguration());
    }
    text.replace(at, listen.size(), "listen       127.0.0.1:" + std::to_string(port) + ";");
    writeFile(nginxConfiguration(), text);
}

void HomebrewFixture::listenFpmOnLoopback(int port) const {
    for (const auto& entry : fs::recursive_directory_iterator(prefix() + "/etc/php")) {
        if (entry.path().filename() != "www.conf") {
            continue;
        }
        const std::string listen = "listen = 127.0.0.1:9000";
        std::string text = readFile(entry.path().string());
        const std::size_t at = text.find(listen);
        if (at == std::string::npos) {
            throw std::runtime_error("no \"" + listen + "\" in " + entry.path().string() + ":\n" + text);
        }
        text.replace(at, listen.size(), "listen = 127.0.0.1:" + std::to_string(port));
        writeFile(entry.path().string(), text);
        return;
    }
    throw std::runtime_error("the PHP keg has no www.conf");
}

// Asks the server who it takes the login for. With -w psql fails instead of prompting for a
// password, and -At prints the bare value, so a successful login leaves just the user name and a
// line break in the output.
ProgramOutput HomebrewFixture::psqlAs(int port, const std::string& home, const std::string& login,
                                     const std::string& password, const std::string& database) const {
    return runProgram(prefix() + "/opt/postgresql@15/bin/psql",
                      {"-h", "127.0.0.1", "-p", std::to_string(port), "-U", login, "-d", database, "-w", "-At", "-c",
                       "SELECT current_user"},
                      std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home, "PGPASSWORD=" + password,
                                               "PGCONNECT_TIMEOUT=5"});
}

// Formula "php" with version "8.3.0" becomes Cellar/php/8.3.0, and its opt link points to
// ../Cellar/php/8.3.0. Receipt, executables and link each depend on the layout, so incomplete kegs
// can be made too.
std::string HomebrewFixture::layOutKeg(const std::string& formula, const std::string& version,
                                       const KegLayout& layout) const {
    const std::string keg = cellar() + "/" + formula + "/" + version;
    fs::create_directories(keg);
    if (layout.receipt) {
        writeFile(keg + "/INSTALL_RECEIPT.json", "{\"installed_on_request\": true}\n");
    }
    for (const auto& executable : layout.executables) {
        fs::create_directories(fs::path(keg + "/" + executable).parent_path());
        writeFile(keg + "/" + executable, "#!/bin/sh\nexit 0\n");
        fs::permissions(keg + "/" + executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    if (layout.optLink) {
        const std::string opt = prefix() + "/opt/" + formula;
        std::error_code ignored;
        // A link to an earlier version has to go first, because create_symlink fails on an
        // existing name. If the removal fails, that call throws.
        fs::remove(opt, ignored);
        fs::create_symlink("../Cellar/" + formula + "/" + version, opt);
    }
    return keg;
}

} // namespace fenmarl::testing
