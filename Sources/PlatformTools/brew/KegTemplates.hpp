#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fenmarl::brewtool {

// The texts an install writes: wrapper scripts that run Debian's programs as this keg's programs,
// and the default configuration files Homebrew's formulae put under <prefix>/etc and <prefix>/var.
// Paths are embedded single-quoted; the installer refuses prefixes with quotes or white space.

struct NginxPaths {
    std::string keg;       // Cellar folder of the version: the build prefix
    std::string prefix;    // Homebrew prefix
    std::string configure; // the "configure arguments:" value this keg reports
};

std::string nginxWrapper(const std::string& program, const NginxPaths& paths);
std::string nginxConfigure(const NginxPaths& paths, const std::string& debianModules);
std::string nginxConfiguration(const std::string& prefix);
std::string nginxIndexPage();
std::string nginxErrorPage();

// `etc` is <prefix>/etc/php/<series>; `machineIni` is Debian's conf.d of the program's SAPI, whose
// ini files the wrapper copies into the keg's conf.d at each start (none when empty).
std::string phpWrapper(const std::string& program, const std::string& etc, const std::string& machineIni);
std::string phpFpmWrapper(const std::string& program, const std::string& etc, const std::string& machineIni);
// The copy of Debian's enabled ini file `source` (holding `contents`) the wrappers keep in the keg's
// conf.d: marked in its first line, by which a later start updates or removes it.
std::string phpMachineCopy(const std::string& source, const std::string& contents);
std::string phpFpmConfiguration(const std::string& prefix, const std::string& etc);
// The php-fpm.conf `text` with the foreground setting phpFpmConfiguration has added first to its
// [global] section; none when that section sets daemonize already (to anything: the user's choice)
// or the file has no such section.
std::optional<std::string> phpFpmConfigurationInForeground(const std::string& text);
std::string phpFpmPool(const std::string& user, const std::string& group);

// `variables` (name, value) are server variables the keg's server (MariaDB) lacks but the MySQL it
// stands in for has: a SELECT line read from a pipe gets each `@@GLOBAL.<name>` as that value.
// `socket` is where the keg's server listens: the client's default, as Homebrew's builds have it.
std::string mysqlClientWrapper(const std::string& program, const std::string& optionFile, const std::string& socket,
                               const std::vector<std::pair<std::string, std::string>>& variables = {});
// `client` and `admin` are the keg's mysql and mysqladmin; `owner` the account the data folder was
// made for. Once the server answers, a data folder of an earlier install whose root needs no password
// is brought to the keg's rules (see DatabaseAccess.hpp).
std::string mysqldSafeWrapper(const std::string& server, const std::string& optionFile, const std::string& client,
                              const std::string& admin, const std::string& owner);
std::string mysqlOptionFile(const std::string& prefix, const std::string& dataDirectory);
// The socket the prefix's MySQL server listens on.
std::string mysqlSocket(const std::string& prefix);
// A PostgreSQL client of the keg: Debian's program finding the keg's server through
// `socketDirectory` unless told otherwise, as Homebrew's build does.
std::string postgreSQLClientWrapper(const std::string& program, const std::string& socketDirectory);
// The temporary folder the prefix's MySQL servers and their initialiser use.
std::string mysqlTemporaryDirectory(const std::string& prefix);

std::string singleQuoted(const std::string& text);

} // namespace fenmarl::brewtool
