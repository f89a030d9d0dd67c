// Compares the Nginx configuration reader with Nginx itself: the input goes into an `http` block of a
// configuration in a private prefix, and `nginx -t` reads it. At that level Nginx refuses `listen` and
// `server_name` ("... directive is not allowed here") and opens every `include` that names a plain
// path, so when Nginx accepts the text the reader must find none of them outside blocks of its own,
// and when Nginx refuses one of them the reader must find that statement too. Any other refusal says
// nothing about these statements and is skipped. Runs as any user: Nginx only checks, never listens.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using fenmarl::NginxSyntax::Statement;

const char* const nginxProgram = "/usr/sbin/nginx";

std::string& prefix() {
    static std::string folder;
    return folder;
}

[[noreturn]] void mismatch(const char* what, std::string_view report) {
    std::fprintf(stderr, "the reader and nginx disagree: %s\nnginx said: %.*s\n", what,
                 static_cast<int>(report.size()), report.data());
    std::abort();
}

std::optional<std::vector<Statement>> readerStatements(std::string_view text) {
    try {
        return fenmarl::NginxSyntax::statements(text);
    } catch (const fenmarl::FenmarlError&) {
        return std::nullopt;
    }
}

// Runs `nginx -t` on the text inside `http { }`: its verdict and what it wrote.
std::pair<bool, std::string> nginxVerdict(std::string_view text) {
    const std::string conf = prefix() + "/fuzz.conf";
    const std::string report = prefix() + "/report.txt";
    {
        std::ofstream out(conf, std::ios::trunc);
        out << "pid " << prefix() << "/nginx.pid;\nerror_log " << prefix() << "/error.log;\nevents {}\nhttp {\n"
            << text << "\n}\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> arguments{nginxProgram, "-t", "-q", "-p", prefix() + "/", "-c", conf};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, nginxProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s\n", nginxProgram);
        std::abort();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    std::ifstream in(report);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, said};
}

bool isPlainPath(std::string_view path) {
    return !path.empty() && path.find_first_of("*?[") == std::string_view::npos;
}

bool readerFinds(const std::vector<Statement>& statements, std::string_view name) {
    for (const Statement& statement : statements) {
        if (statement.depth == 0 && statement.words.front() == name) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* const temporary = std::getenv("TMPDIR");
    std::string folder = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                         "/kestrow-listeners-fuzz-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    prefix() = folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A NUL ends the text for Nginx; the reader must refuse nothing it could not see.
    if (size > 4096 || text.find('\0') != std::string_view::npos) {
        return 0;
    }
    const auto statements = readerStatements(text);
    if (!statements) {
        return 0; // the reader refuses what it cannot read safely, whatever Nginx makes of it
    }
    const auto [accepted, report] = nginxVerdict(text);
    if (accepted) {
        for (const Statement& statement : *statements) {
            const std::string& name = statement.words.front();
            if (statement.depth == 0 && (name == "listen" || name == "server_name")) {
                mismatch("the reader finds a listen or server_name that nginx does not", report);
            }
            if (name == "include" && statement.words.size() == 2 && isPlainPath(statement.words[1])) {
                mismatch("the reader finds an include that nginx does not open", report);
            }
        }
        return 0;
    }
    for (const std::string_view name : {"listen", "server_name"}) {
        if (report.find("\"" + std::string(name) + "\" directive is not allowed here") != std::string::npos &&
            !readerFinds(*statements, name)) {
            mismatch("nginx finds a statement that the reader does not", report);
        }
    }
    return 0;
}
