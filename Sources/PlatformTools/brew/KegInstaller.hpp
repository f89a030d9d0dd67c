#pragma once

#include "FormulaTable.hpp"
#include "Homebrew.hpp"

#include <string>
#include <vector>

namespace fenmarl::brewtool {

// Lays out one formula's keg as Homebrew does and makes its programs run Debian's. The recipe is the
// table entry's "keg" object:
//   "links":       {"bin/psql": "/usr/lib/postgresql/15/bin/psql", ...}  symbolic links into Debian
//   "wrappers":    {"bin/nginx": {"kind": "nginx", "program": "/usr/sbin/nginx"}, ...}; the kinds are
//                  nginx, php, php-fpm, mysql-client and postgresql-client (see KegTemplates.hpp);
//                  a php or php-fpm wrapper's "machine_ini" is Debian's conf.d of its SAPI, read at
//                  each start
//   "mysqld_safe": {"bin/mysqld_safe": "bin/mysqld"}  a wrapper that runs the keg's server as its child
//   "setup":       "nginx", "php", "mysql" or "postgresql": the etc/ and var/ files of the formula
//   "config_source" (nginx): Debian's folder whose mime.types, fastcgi_params … are copied
//   "ini_template" (php): Debian's php.ini to start from
//   "ini_modules" (php): Debian's mods-available, by which copies an earlier install made into the
//                  keg's conf.d are known as Debian's
//   "install_db", "data_directory" (mysql): the database initialiser and the data folder
//   "initdb", "data_directory" (postgresql): the keg's initdb and the data cluster folder
//   "socket_directory" (postgresql): where the new cluster's server puts its socket and lock file
//                  (Homebrew's builds use /tmp; Debian's server would use its own folder, which only
//                  its postgres account may write)
//   "version":     where the build reads the version this machine runs (see MachineCatalog.hpp);
//                  installs never read it
// An entry without a recipe installs as an empty keg with its receipt.
class KegInstaller {
public:
    KegInstaller(Homebrew homebrew, const Json& formula);

    // Debian programs and files the recipe needs that this machine lacks.
    std::vector<std::string> missingPrograms() const;
    // Builds the keg of `version` (staged, then renamed into the Cellar), writes the configuration
    // Homebrew keeps outside the keg when it is absent, links it and runs the post-install step.
    // Prints Homebrew-style progress on standard output and warnings on standard error.
    void install(const std::string& version, bool onRequest) const;
    // Brings the installed keg of `version` to this brew's layout where an earlier install laid it
    // out otherwise: its wrapper scripts (but nginx's) and server wrapper become this install's, so
    // a database keg's clients and server find the server's socket and its rules; a PHP keg's
    // wrappers read the machine's extensions at each start, and the unchanged copies of Debian's
    // ini files in its conf.d become the copies those wrappers keep (the user's files stay); and
    // its PHP-FPM runs in the foreground unless the [global] section of its php-fpm.conf sets
    // daemonize.
    void refresh(const std::string& version) const;

private:
    Homebrew homebrew_;
    const Json& formula_;
    std::string name_;
    Json recipe_;

    void buildKeg(const std::string& version, const std::string& directory) const;
    void writeWrappers(const std::string& version, const std::string& directory) const;
    std::string wrapperScript(const std::string& version, const Json& wrapper) const;
    std::string mysqldSafeScript(const std::string& version, const std::string& server) const;
    void adoptDebiansCopies(const std::string& confd) const;
    void writeReceipt(const std::string& version, const std::string& directory, bool onRequest) const;
    void configure(const std::string& version) const;
    void configureNginx() const;
    void configurePHP(const std::string& version) const;
    void configureMySQL() const;
    void link(const std::string& version) const;
    void postInstall(const std::string& version) const;
    std::string text(const char* key) const;
    std::string phpEtc(const std::string& version) const;
    std::string nginxConfigureLine(const std::string& version) const;
};

// Refreshes every installed keg the table knows (KegInstaller::refresh), so a keg installed by an
// earlier brew is up to date at its next start. Kegs of another account are left alone; a failure
// is a warning, never the command's.
void refreshInstalledKegs(const Homebrew& homebrew, const FormulaTable& table);

// The major.minor series at the start of a version ("8.3" of "8.3.14"); empty when there is none.
std::string versionSeries(const std::string& version);

} // namespace fenmarl::brewtool
