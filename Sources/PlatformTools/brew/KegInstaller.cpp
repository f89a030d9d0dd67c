/*
 * Turns a formula's "keg" recipe into an installed keg and keeps existing kegs current. A keg is
 * built in a staging folder with links, generated wrapper scripts, a service property list and a
 * receipt, then renamed into the Cellar; after that come shared configuration, links into the
 * prefix and database initialisation, in that order. The recipe's "setup" value selects the
 * server-specific steps. Refreshing regenerates scripts with the same code as installing and
 * replaces those that differ. User configuration is mostly written only where absent.
 */
#include "KegInstaller.hpp"

#include "CellarState.hpp"
#include "DatabaseAccess.hpp"
#include "Files.hpp"
#include "KegTemplates.hpp"
#include "ServicePlist.hpp"
#include "Subprocess.hpp"
#include "ToolError.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::brewtool {

namespace {

// A missing key or a value that is not an object gives one shared empty object, so callers can
// loop over optional recipe parts without checks. The static object keeps the returned reference
// valid; otherwise the reference lives only as long as the object passed in.
const Json& member(const Json& object, const char* key) {
    static const Json empty = Json::object();
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

void warn(const std::string& message) {
    std::cerr << "Warning: " << message << "\n";
}

std::string groupName(gid_t gid, const std::string& fallback) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : fallback;
}

// Homebrew's pools run as _www. Where that account is missing, PHP-FPM refuses a user it cannot
// find, so the pool runs as the installing account (or nobody when that is root, which FPM refuses).
std::pair<std::string, std::string> poolAccount() {
    if (const passwd* www = ::getpwnam("_www"); www != nullptr) {
        return {"_www", groupName(www->pw_gid, "_www")};
    }
    // Root must not end up as the pool's user, so "nobody" is named even when the account lookup
    // fails, with "nogroup" as its group then.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        return {"nobody", nobody != nullptr ? groupName(nobody->pw_gid, "nogroup") : "nogroup"};
    }
    const passwd* self = ::getpwuid(::geteuid());
    if (self == nullptr) {
        throw ToolError("The installing account has no name in the user database.");
    }
    return {self->pw_name, groupName(self->pw_gid, self->pw_name)};
}

// The effective user counts, not the one who logged in. An account without a database entry is
// given by its number, for example "1001", where poolAccount throws instead.
std::string accountName() {
    const passwd* self = ::getpwuid(::geteuid());
    return self != nullptr ? self->pw_name : std::to_string(::geteuid());
}

bool emptyOrMissingDirectory(const std::string& path) {
    return !entryExists(path) || listDirectory(path).empty();
}

// Splits a configure line into its options; single quotes group words as the shell would.
std::vector<std::string> configureOptions(const std::string& line) {
    std::vector<std::string> options;
    std::string current;
    bool quoted = false;
    for (const char c : line) {
        // The quotes stay in the option, so it can be joined into a command line again. For
        // example, --with-a --with-b='-x -y' gives two options, and the second keeps its quotes
        // and inner space. Repeated spaces give no empty options.
        if (c == '\'') {
            quoted = !quoted;
            current += c;
        } else if (c == ' ' && !quoted) {
            if (!current.empty()) {
                options.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        options.push_back(current);
    }
    return options;
}

// A path that does not exist is not an error for remove_all, so callers may clear a folder without
// checking for it first.
void removeTree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) {
        throw ToolError("Remove failed for " + path + ": " + error.message());
    }
}

// Staged beside `at` and renamed over it, so no reader meets half a file.
void replaceFile(const std::string& at, const std::string& contents, unsigned mode) {
    // Staging in the same folder keeps the rename on one file system, which it needs to replace
    // the file in a single step. The process number keeps two concurrent runs from sharing a
    // staged file.
    const std::string staged = parentOf(at) + "/." + baseName(at) + ".brew-" + std::to_string(::getpid());
    writeTextFile(staged, contents, mode);
    if (::rename(staged.c_str(), at.c_str()) != 0) {
        // Saved before the cleanup, which may change errno.
        const std::string cause = std::strerror(errno);
        std::remove(staged.c_str());
        throw ToolError("Rename failed for " + staged + ": " + cause);
    }
}

// An earlier layout's php-fpm.conf left PHP-FPM in the background, where each configuration test
// writes its whole report into the server's log as well. A file of another account, or a link to
// the user's own, is left alone.
void keepPhpFpmInTheForeground(const std::string& configuration) {
    struct stat info {};
    if (::lstat(configuration.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return;
    }
    // An empty result means there is nothing to change, and the file is not rewritten. A
    // replacement keeps the permission bits of the old file.
    if (const auto foreground = phpFpmConfigurationInForeground(readTextFile(configuration))) {
        replaceFile(configuration, *foreground, info.st_mode & 07777);
    }
}

} // namespace

// Returns the leading major.minor: "8.4.12_1" gives "8.4", because the first digits stop at index
// 1, the dot moves to 2, and the next digits stop at 3. "8", "8." and "v8.4" give an empty string,
// which callers take as having no series.
std::string versionSeries(const std::string& version) {
    std::size_t i = 0;
    // Moves the shared index past a run of digits and tells whether there was at least one.
    auto digits = [&] {
        const std::size_t start = i;
        while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
            ++i;
        }
        return i > start;
    };
    if (!digits() || i >= version.size() || version[i] != '.') {
        return {};
    }
    ++i;
    if (!digits()) {
        return {};
    }
    return version.substr(0, i);
}

// Members are initialised in the order the class declares them, not in the order written here. The
// recipe reads homebrew_.prefix, so homebrew_ has to be declared before recipe_. The prefix is put
// into the recipe once, so later steps read real paths.
KegInstaller::KegInstaller(Homebrew homebrew, const Json& formula)
    : homebrew_(std::move(homebrew)), formula_(formula), name_(formulaName(formula)),
      recipe_(withPrefix(member(formula, "keg"), homebrew_.prefix)) {}

// An absent key and a value that is not a string both give an empty string, which the steps below
// take to mean that the recipe does not ask for that part.
std::string KegInstaller::text(const char* key) const {
    const auto it = recipe_.find(key);
    return it != recipe_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Collects all the missing paths instead of stopping at the first, so the user can fix them
// together. Link targets, wrapped programs and install_db must be executable. The initdb and
// mysqld_safe entries are not checked here, because their paths lie inside the keg, which does not
// exist yet.
std::vector<std::string> KegInstaller::missingPrograms() const {
    std::vector<std::string> missing;
    auto requireProgram = [&](const std::string& path) {
        if (!path.empty() && !isExecutableFile(path)) {
            missing.push_back(path);
        }
    };
    for (const auto& [path, target] : member(recipe_, "links").items()) {
        requireProgram(target.is_string() ? target.get<std::string>() : std::string());
    }
    for (const auto& [path, wrapper] : member(recipe_, "wrappers").items()) {
        requireProgram(wrapper.value("program", std::string()));
    }
    requireProgram(text("install_db"));
    // A template is only copied, so it has to exist but need not be executable.
    if (const auto iniTemplate = text("ini_template"); !iniTemplate.empty() && !exists(iniTemplate)) {
        missing.push_back(iniTemplate);
    }
    return missing;
}

void KegInstaller::install(const std::string& version, bool onRequest) const {
    // The prefix is written into shell scripts and server configuration, where a quote, space or
    // backslash would change how the text is read. The test comes before the first write.
    if (homebrew_.prefix.find_first_of("'\" \t\n\\") != std::string::npos) {
        throw ToolError("The Homebrew prefix " + homebrew_.prefix + " must not contain quotes or white space.");
    }
    std::cout << "==> Installing " << name_ << " " << version << "\n" << std::flush;
    const std::string rack = homebrew_.rack(name_);
    makeDirectories(rack);
    // Built beside its final place and renamed in, so a failed install leaves no half keg behind.
    const std::string staging = rack + "/.staging-" + version + "-" + std::to_string(::getpid());
    removeTree(staging);
    makeDirectories(staging);
    try {
        buildKeg(version, staging);
        writeReceipt(version, staging, onRequest);
        const std::string keg = homebrew_.keg(name_, version);
        // A non-empty folder cannot be renamed over, so an existing keg of this version goes
        // first. By then its replacement, receipt included, is complete.
        removeTree(keg);
        if (::rename(staging.c_str(), keg.c_str()) != 0) {
            throw ToolError("Rename failed for " + staging + ": " + std::strerror(errno));
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        throw;
    }
    // From here on the keg is in its final place, and a failure in a later step does not remove
    // it. Configuration comes before post-install because it creates the temporary folder that the
    // MySQL initialisation is given.
    configure(version);
    link(version);
    postInstall(version);
}

// Writes into the staging folder, while the generated scripts name the final keg path. They are
// therefore correct only after the rename.
void KegInstaller::buildKeg(const std::string& version, const std::string& directory) const {
    for (const auto& [path, target] : member(recipe_, "links").items()) {
        makeDirectories(parentOf(directory + "/" + path));
        replaceSymlink(target.get<std::string>(), directory + "/" + path);
    }
    writeWrappers(version, directory);
    if (text("setup") == "nginx") {
        // The build's html folder is the prefix's web root, so `root html;` serves var/www.
        replaceSymlink("../../../var/www", directory + "/html");
    }
    if (const Json* service = serviceDefinition(formula_); service != nullptr) {
        writeTextFile(directory + "/" + servicePlistName(name_),
                      servicePlist(serviceLabel(name_), withPrefix(*service, homebrew_.prefix)));
    }
}

// The recipe's kind picks the generator. Installing and refreshing both come through here, so a
// changed generator reaches existing kegs too, nginx wrappers excepted. An unknown kind throws,
// which during an install also discards the staged keg.
std::string KegInstaller::wrapperScript(const std::string& version, const Json& wrapper) const {
    const std::string kind = wrapper.value("kind", std::string());
    const std::string program = wrapper.value("program", std::string());
    const std::string machineIni = wrapper.value("machine_ini", std::string());
    if (kind == "nginx") {
        NginxPaths paths{homebrew_.keg(name_, version), homebrew_.prefix, {}};
        // Filled in separately because it runs the wrapped nginx, which makes this the one kind
        // whose script depends on a program's output.
        paths.configure = nginxConfigureLine(version);
        return nginxWrapper(program, paths);
    }
    if (kind == "php") {
        return phpWrapper(program, phpEtc(version), machineIni);
    }
    if (kind == "php-fpm") {
        return phpFpmWrapper(program, phpEtc(version), machineIni);
    }
    if (kind == "mysql-client") {
        std::vector<std::pair<std::string, std::string>> variables;
        for (const auto& [name, value] : member(wrapper, "mysql_variables").items()) {
            variables.emplace_back(name, value.get<std::string>());
        }
        return mysqlClientWrapper(program, homebrew_.prefix + "/etc/my.cnf", mysqlSocket(homebrew_.prefix), variables);
    }
    if (kind == "postgresql-client") {
        const std::string sockets = text("socket_directory");
        // A recipe without a socket folder falls back to /tmp; the server's own setting is then
        // left alone in postInstall as well.
        return postgreSQLClientWrapper(program, sockets.empty() ? "/tmp" : sockets);
    }
    throw ToolError("The formula table names an unknown wrapper kind \"" + kind + "\" for " + name_ + ".");
}

std::string KegInstaller::mysqldSafeScript(const std::string& version, const std::string& server) const {
    const std::string keg = homebrew_.keg(name_, version);
    return mysqldSafeWrapper(keg + "/" + server, homebrew_.prefix + "/etc/my.cnf", keg + "/bin/mysql",
                             keg + "/bin/mysqladmin", accountName());
}

// The scripts get mode 0755 so they can be run directly. Parent folders are made per entry,
// because a recipe path may lie in bin, sbin or deeper.
void KegInstaller::writeWrappers(const std::string& version, const std::string& directory) const {
    for (const auto& [path, wrapper] : member(recipe_, "wrappers").items()) {
        makeDirectories(parentOf(directory + "/" + path));
        writeTextFile(directory + "/" + path, wrapperScript(version, wrapper), 0755);
    }
    for (const auto& [path, server] : member(recipe_, "mysqld_safe").items()) {
        makeDirectories(parentOf(directory + "/" + path));
        writeTextFile(directory + "/" + path, mysqldSafeScript(version, server.get<std::string>()), 0755);
    }
}

void KegInstaller::refresh(const std::string& version) const {
    const std::string keg = homebrew_.keg(name_, version);
    // An earlier install's script, or its link to Debian's program, is replaced by staging the new
    // one beside it and renaming, so a shell running it never reads half of it and a link is never
    // followed. Only a path the earlier install laid out is written.
    auto bringUpToDate = [&](const std::string& at, const std::string& script) {
        // A false result means that nothing was written, either because the path is missing or not
        // executable, or because its text already matches. Running refresh again therefore changes
        // nothing.
        if (!isExecutableFile(at) || readTextFile(at) == script) {
            return false;
        }
        replaceFile(at, script, 0755);
        return true;
    };
    bool rewritten = false;
    for (const auto& [path, wrapper] : member(recipe_, "wrappers").items()) {
        // An nginx wrapper's script depends on what Debian's nginx was built with, not on this
        // layout, and computing it runs that nginx.
        if (wrapper.value("kind", std::string()) != "nginx") {
            // The call stands before the || so that the remaining wrappers are still updated after
            // the first rewrite.
            rewritten = bringUpToDate(keg + "/" + path, wrapperScript(version, wrapper)) || rewritten;
        }
    }
    for (const auto& [path, server] : member(recipe_, "mysqld_safe").items()) {
        // The result is dropped, because the flag only decides whether the PHP configuration
        // folder is looked at below.
        bringUpToDate(keg + "/" + path, mysqldSafeScript(version, server.get<std::string>()));
    }
    if (text("setup") != "php") {
        return;
    }
    // Copies of Debian's files are an earlier layout's, whose wrappers were older too.
    if (rewritten) {
        adoptDebiansCopies(phpEtc(version) + "/conf.d");
    }
    keepPhpFpmInTheForeground(phpEtc(version) + "/php-fpm.conf");
}

// Sorts the plain .ini files in conf.d into the user's own and unchanged copies of Debian's. A
// file counts as a copy only when its text equals the module's file or the enabled file of the
// same name, so one edited by the user is kept. Copies are then refreshed from the enabled file,
// or removed when no machine folder enables that name.
void KegInstaller::adoptDebiansCopies(const std::string& confd) const {
    const std::string modules = text("ini_modules");
    std::vector<std::string> machineFolders;
    for (const auto& [path, wrapper] : member(recipe_, "wrappers").items()) {
        if (const std::string folder = wrapper.value("machine_ini", std::string()); !folder.empty()) {
            machineFolders.push_back(folder);
        }
    }
    for (const auto& name : listDirectory(confd)) {
        const std::string path = confd + "/" + name;
        std::error_code error;
        // symlink_status looks at the entry itself, so a link the user placed here is skipped even
        // when it leads to a regular file.
        if (!name.ends_with(".ini") ||
            !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
            continue;
        }
        const std::string contents = readTextFile(path);
        auto sameAs = [&](const std::string& other) { return exists(other) && readTextFile(other) == contents; };
        // Debian names an enabled file <priority>-<module>.ini after its module's file.
        const std::size_t dash = name.find('-');
        // For "20-curl.ini" the dash is at index 2, and the rest, "curl.ini", is looked up in the
        // modules folder. A name without a dash can match only through the machine folders.
        bool debians = !modules.empty() && dash != std::string::npos && sameAs(modules + "/" + name.substr(dash + 1));
        std::string enabled;
        // A match in one folder is enough to call the file a copy. The first folder that has the
        // name supplies the new text, so the order of the wrappers in the recipe matters.
        for (const auto& folder : machineFolders) {
            if (exists(folder + "/" + name)) {
                debians = debians || sameAs(folder + "/" + name);
                enabled = enabled.empty() ? folder + "/" + name : enabled;
            }
        }
        if (!debians) {
            continue;
        }
        if (enabled.empty()) {
            // A file that is already gone is accepted, since another run may have removed it after
            // the folder was listed.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                throw ToolError("Remove failed for " + path + ": " + std::strerror(errno));
            }
        } else {
            writeTextFile(path, phpMachineCopy(enabled, readTextFile(enabled)));
        }
    }
}

// Builds the configure line from this keg's own paths plus the module options of the wrapped
// nginx. Only the first nginx wrapper is asked. If its output has no "configure arguments:" text,
// the line is built without module options.
std::string KegInstaller::nginxConfigureLine(const std::string& version) const {
    std::string modules;
    for (const auto& [path, wrapper] : member(recipe_, "wrappers").items()) {
        if (wrapper.value("kind", std::string()) != "nginx") {
            continue;
        }
        // Keep the modules Debian's build really has; its folder options name Debian's paths.
        const auto build = runProgram(wrapper.value("program", std::string()), {"-V"}, true);
        const auto at = build.output.find("configure arguments:");
        // The label is 20 characters long, so the text starts at + 20 and ends before the next
        // newline. Without a newline the computed length is huge, and substr cuts it at the end of
        // the output.
        const std::string line = at == std::string::npos
                                     ? std::string()
                                     : build.output.substr(at + 20, build.output.find('\n', at) - at - 20);
        for (const auto& option : configureOptions(line)) {
            // Keeps --with-http_ssl_module, for example, and drops --prefix=... because it does
            // not start with --with-. Compiler and linker options start that way too, so they are
            // excluded by name.
            if ((option.rfind("--with-", 0) == 0 || option.rfind("--modules-path=", 0) == 0) &&
                option.rfind("--with-cc-opt", 0) != 0 && option.rfind("--with-ld-opt", 0) != 0) {
                modules += (modules.empty() ? "" : " ") + option;
            }
        }
        break;
    }
    return nginxConfigure(NginxPaths{homebrew_.keg(name_, version), homebrew_.prefix, {}}, modules);
}

// Written to the staging folder before the rename, so a new keg never appears in the Cellar
// without its receipt. The dependency and on-request fields are opposites taken from one argument.
// The stable version is the table's plain one, without a revision suffix: a formula at 1.2 with
// revision 1 records "1.2" in a keg named 1.2_1.
void KegInstaller::writeReceipt(const std::string& version, const std::string& directory, bool onRequest) const {
    const auto now = static_cast<long long>(std::time(nullptr));
    Json receipt = {
        {"homebrew_version", homebrewVersion},
        {"used_options", Json::array()},
        {"unused_options", Json::array()},
        {"built_as_bottle", true},
        {"poured_from_bottle", true},
        {"loaded_from_api", false},
        {"installed_as_dependency", !onRequest},
        {"installed_on_request", onRequest},
        {"changed_files", Json::array()},
        {"time", now},
        {"source_modified_time", now},
        {"compiler", "gcc"},
        {"aliases", formula_.value("aliases", Json::array())},
        {"runtime_dependencies", Json::array()},
        {"source",
         {{"spec", "stable"},
          {"versions",
           {{"stable", stableVersion(formula_).value_or(version)}, {"head", nullptr}, {"version_scheme", 0}}},
          {"path", homebrew_.formulaTable()},
          {"tap_git_head", nullptr},
          {"tap", formulaTap(formula_) ? Json(*formulaTap(formula_)) : Json(nullptr)}}},
        {"arch", "arm64"},
    };
    writeTextFile(directory + "/INSTALL_RECEIPT.json", receipt.dump(2) + "\n");
}

// Patch releases share one folder: 8.4.1 and 8.4.2 both give etc/php/8.4, so an upgrade within the
// series keeps its settings.
std::string KegInstaller::phpEtc(const std::string& version) const {
    return homebrew_.prefix + "/etc/php/" + versionSeries(version);
}

// Sets up what lives outside the keg and outlasts it. PostgreSQL needs just a log folder here,
// since its settings lie in the data directory that postInstall creates. A recipe without a known
// setup gets nothing.
void KegInstaller::configure(const std::string& version) const {
    const std::string setup = text("setup");
    if (setup == "nginx") {
        configureNginx();
    } else if (setup == "php") {
        configurePHP(version);
    } else if (setup == "mysql") {
        configureMySQL();
    } else if (setup == "postgresql") {
        makeDirectories(homebrew_.prefix + "/var/log");
    }
}

void KegInstaller::configureNginx() const {
    const std::string& p = homebrew_.prefix;
    const std::string etc = p + "/etc/nginx";
    makeDirectories(etc + "/servers");
    if (const auto source = text("config_source"); !source.empty()) {
        for (const char* name : {"mime.types", "fastcgi_params", "fastcgi.conf", "scgi_params", "uwsgi_params",
                                 "koi-utf", "koi-win", "win-utf"}) {
            // A source file that is missing is skipped, and one already in place is kept, so local
            // edits outlast a reinstall.
            if (exists(source + "/" + name) && !entryExists(etc + "/" + name)) {
                copyFile(source + "/" + name, etc + "/" + name);
            }
        }
    }
    writeTextFileIfAbsent(etc + "/nginx.conf", nginxConfiguration(p));
    makeDirectories(p + "/var/log/nginx");
    makeDirectories(p + "/var/run/nginx");
    makeDirectories(p + "/var/www");
    writeTextFileIfAbsent(p + "/var/www/index.html", nginxIndexPage());
    writeTextFileIfAbsent(p + "/var/www/50x.html", nginxErrorPage());
}

void KegInstaller::configurePHP(const std::string& version) const {
    // Without a series the folder would be etc/php/ itself, shared by PHP versions that must stay
    // apart. The check comes before anything is created there.
    if (versionSeries(version).empty()) {
        throw ToolError(name_ + " " + version + " has no major.minor series for its configuration folder.");
    }
    const std::string etc = phpEtc(version);
    makeDirectories(etc + "/php-fpm.d");
    makeDirectories(etc + "/conf.d");
    if (const auto iniTemplate = text("ini_template"); !iniTemplate.empty() && !entryExists(etc + "/php.ini")) {
        copyFile(iniTemplate, etc + "/php.ini");
    }
    // An earlier install copied Debian's files here once; the wrappers keep them up to date instead.
    adoptDebiansCopies(etc + "/conf.d");
    writeTextFileIfAbsent(etc + "/php-fpm.conf", phpFpmConfiguration(homebrew_.prefix, etc));
    const auto [user, group] = poolAccount();
    writeTextFileIfAbsent(etc + "/php-fpm.d/www.conf", phpFpmPool(user, group));
    makeDirectories(homebrew_.prefix + "/var/log");
    makeDirectories(homebrew_.prefix + "/var/run");
}

void KegInstaller::configureMySQL() const {
    const std::string data = text("data_directory");
    writeTextFileIfAbsent(homebrew_.prefix + "/etc/my.cnf", mysqlOptionFile(homebrew_.prefix, data));
    makeDirectories(mysqlTemporaryDirectory(homebrew_.prefix));
    if (!data.empty()) {
        // Only the parent is created. The data directory itself is left to the initialisation
        // step, which runs only when it is missing or empty.
        makeDirectories(parentOf(data));
    }
}

// The opt link is made for every formula, so opt/<name> leads to the version just installed even
// when keg-only. The links in bin and sbin are planned in full before the first is written: one
// conflict means none are made, and the result is a warning instead of a failed install.
void KegInstaller::link(const std::string& version) const {
    makeDirectories(homebrew_.prefix + "/opt");
    replaceSymlink("../Cellar/" + name_ + "/" + version, homebrew_.opt(name_));
    if (flag(formula_, "keg_only")) {
        return;
    }
    const std::string keg = homebrew_.keg(name_, version);
    const std::string rack = homebrew_.rack(name_) + "/";
    std::vector<std::pair<std::string, std::string>> links; // target in the keg, link in the prefix
    std::vector<std::string> conflicts;
    for (const char* folder : {"bin", "sbin"}) {
        for (const auto& entry : listDirectory(keg + "/" + folder)) {
            const std::string at = homebrew_.prefix + "/" + folder + "/" + entry;
            const std::string current = readLink(at);
            // A link is ours when it leads into this formula's rack, whatever the version. From
            // <prefix>/bin, ../Cellar/foo/1.0/bin/foo resolves to <prefix>/Cellar/foo/1.0/bin/foo.
            // The path is worked out as text, so links to a keg that is already deleted are still
            // recognised and replaced.
            const bool ours =
                !current.empty() &&
                std::filesystem::path(parentOf(at) + "/" + current).lexically_normal().string().rfind(rack, 0) == 0;
            if (entryExists(at) && !ours) {
                conflicts.push_back(std::string(folder) + "/" + entry);
            }
            links.emplace_back(keg + "/" + folder + "/" + entry, at);
        }
    }
    if (!conflicts.empty()) {
        warn("The `brew link` step did not complete successfully.\nThe formula is installed, but is not "
             "symlinked into " +
             homebrew_.prefix + ".\nCould not symlink " + conflicts.front() + ": another program is already there.");
        return;
    }
    for (const auto& [target, at] : links) {
        makeDirectories(parentOf(at));
        replaceSymlink(relativePath(target, parentOf(at)), at);
    }
    // Written last, so the record appears only after the links themselves were made.
    const std::string record = homebrew_.linkedRecord(name_);
    makeDirectories(parentOf(record));
    replaceSymlink(relativePath(keg, parentOf(record)), record);
}

void KegInstaller::postInstall(const std::string& version) const {
    const std::string setup = text("setup");
    const std::string data = text("data_directory");
    if ((setup != "mysql" && setup != "postgresql") || data.empty()) {
        return;
    }
    // A data directory with content is never initialised again, which protects existing databases
    // on reinstall and upgrade.
    if (!emptyOrMissingDirectory(data)) {
        // A cluster of an earlier install may still trust every login.
        if (setup == "postgresql") {
            securePostgreSQLCluster(data, ownerOf(data));
        }
        return;
    }
    SubprocessResult result;
    if (setup == "mysql" && !text("install_db").empty()) {
        std::cout << "==> Initialising the database in " << data << "\n" << std::flush;
        // Root signs in only through the socket as the system's root; the installing account gets an
        // account of its own name, also through the socket. Nobody gets in over TCP without a password.
        std::vector<std::string> options{"--no-defaults",
                                         "--datadir=" + data,
                                         "--tmpdir=" + mysqlTemporaryDirectory(homebrew_.prefix),
                                         "--auth-root-authentication-method=socket",
                                         "--skip-test-db",
                                         "--user=" + accountName()};
        // Root already signs in through the socket, so a second account is needed only for another
        // user.
        if (accountName() != "root") {
            options.push_back("--auth-root-socket-user=" + accountName());
        }
        result = runProgram(text("install_db"), options, true);
    } else if (setup == "postgresql" && !text("initdb").empty()) {
        // The install still counts as successful, because only the cluster is missing.
        if (::geteuid() == 0) {
            warn("The post-install step did not complete successfully: initdb refuses to run as root, so " + data +
                 " was not initialised.");
            return;
        }
        std::cout << "==> Initialising the database cluster in " << data << "\n" << std::flush;
        result =
            runProgram(homebrew_.keg(name_, version) + "/" + text("initdb"), {"--locale=C", "-E", "UTF-8", data}, true);
    } else {
        return;
    }
    // A failed initialisation shows the program's output and a warning but does not throw, so the
    // keg stays installed. Returning here also keeps the marker and access rules from being
    // written to a half-made data directory.
    if (result.status != 0) {
        std::cerr << result.output;
        warn("The post-install step did not complete successfully.");
        return;
    }
    if (setup != "postgresql") {
        // Written only after a successful initialisation in this run; a directory that already had
        // content took the earlier return.
        writeTextFile(data + "/" + mysqlRulesMarker, "");
        return;
    }
    // initdb trusts every local login; the rules are in place before the server first starts.
    writeTextFile(data + "/pg_hba.conf", postgreSQLAccessRules(accountName()), 0600);
    // Added at the end because PostgreSQL uses the last value given for a setting, so these lines
    // win over earlier ones from initdb.
    std::string settings = readTextFile(data + "/postgresql.conf") +
                           "\n# New passwords are kept as SCRAM verifiers.\npassword_encryption = scram-sha-256\n";
    if (const std::string sockets = text("socket_directory"); !sockets.empty()) {
        settings += "\n# Where this keg's server keeps its socket.\nunix_socket_directories = '" + sockets + "'\n";
    }
    writeTextFile(data + "/postgresql.conf", settings, 0600);
}

// Goes through the installed versions, not just the newest, since an older keg's scripts may still
// be in use. Formulae the table does not know are skipped, as there is no recipe to build their
// scripts from.
void refreshInstalledKegs(const Homebrew& homebrew, const FormulaTable& table) {
    const CellarState cellar{homebrew};
    for (const auto& name : cellar.installedFormulae()) {
        const Json* formula = table.findExact(name);
        if (formula == nullptr) {
            continue;
        }
        for (const auto& version : cellar.installedVersions(name)) {
            struct stat info {};
            const std::string keg = homebrew.keg(name, version);
            // Kegs of another account are left alone: rewriting them could fail or, when run as
            // root, change the owner of the files.
            if (::stat(keg.c_str(), &info) != 0 || info.st_uid != ::geteuid()) {
                continue;
            }
            // A ToolError for one keg becomes a warning, so the command that asked for the refresh
            // and the remaining kegs carry on.
            try {
                KegInstaller(homebrew, *formula).refresh(version);
            } catch (const ToolError& error) {
                warn(error.what());
            }
        }
    }
}

} // namespace fenmarl::brewtool
