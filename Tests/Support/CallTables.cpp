/*
 * Holds the expected external calls as three tables, each built when first asked for and then
 * returned by reference. `callsFollow` takes the first row that fits, so the order of rows is part
 * of their meaning. Each pattern must cover all arguments joined by blanks, which means an extra
 * option makes a call unexpected unless the pattern leaves room for it.
 */
#include "Support/CallTables.hpp"

namespace fenmarl::testing {

namespace {

constexpr std::size_t brewLimit = 12'000'000;
constexpr std::size_t toolLimit = 2'000'000;
// brew is started through the arch switch: the architecture, the brew path, then brew's arguments.
const std::string brew = R"(-(arm64|x86_64) \S+/bin/brew )";

} // namespace

// The brew rows are joined from `brew`, which is set up during static initialisation, so this must
// not be called from another file's static initialiser. The help row wants at least one word
// before the flag: "services run --help" fits, a lone "--help" does not.
const std::vector<ExpectedCall>& homebrewCallTable() {
    static const std::vector<ExpectedCall> table = {
        {"brew --version", "/arch", brew + "--version", 5, brewLimit},
        {"brew --prefix", "/arch", brew + "--prefix", 5, brewLimit},
        {"brew help", "/arch", brew + R"((\S+ )+--help)", 5, brewLimit},
        {"brew info of the installed formulae", "/arch", brew + "info --json=v2 --installed --formula", 20, brewLimit},
        {"brew info of named formulae", "/arch", brew + R"(info --json=v2 --formula( \S+)+)", 20, brewLimit},
        {"brew outdated", "/arch", brew + "outdated --json=v2 --formula", 20, brewLimit},
        {"brew services list", "/arch", brew + "services list --json", 20, brewLimit},
    };
    return table;
}

// `\S+` stands for text without blanks, so a configuration path containing a blank does not fit
// the nginx or PHP-FPM rows. The curl and mysqladmin rows give the tool its own limit of 2
// seconds, below the runner's 3 and 4, so the tool's limit comes first.
const std::vector<ExpectedCall>& inspectionCallTable() {
    static const std::vector<ExpectedCall> table = {
        {"php --ini", "/bin/php", "--ini", 4, toolLimit},
        {"launchctl print", "/launchctl", R"(print (gui/[0-9]+|system)/\S+)", 3, toolLimit},
        {"launchctl kill", "/launchctl", R"(kill SIGHUP gui/[0-9]+/\S+)", 5, toolLimit},
        {"lsof TCP listeners", "/lsof", R"(-nP -a -p [0-9]+ -iTCP -sTCP:LISTEN -Fn)", 3, toolLimit},
        {"lsof Unix sockets", "/lsof", R"(-nP -a -p [0-9]+ -U -Fn)", 3, toolLimit},
        {"lsof child executable", "/lsof", R"(-nP -a -p [0-9]+ -d txt -Fn)", 3, toolLimit},
        {"pgrep server child", "/pgrep", R"(-P [0-9]+ -x mysqld)", 3, toolLimit},
        {"mysqld option-file search list", "/mysqld", "--no-defaults --verbose --help", 5, toolLimit},
        {"mysqld option printing", "/mysqld", R"((\S+ )*--print-defaults)", 5, toolLimit},
        {"curl readiness", "/curl",
         R"(--noproxy \* --max-time 2 --silent --output /dev/null --write-out %\{http_code\} http://\S+/)", 3,
         toolLimit},
        {"mysqladmin readiness", "/bin/mysqladmin",
         R"(--no-defaults --connect-timeout=2 --user=fenmarl_health_probe --skip-password( \S+)+ ping)", 4, 16'000},
        {"nginx -V", "nginx", "-V", 5, toolLimit},
        {"nginx -T", "nginx", R"((.+ )?-c \S+ -T -q)", 15, toolLimit},
        {"php-fpm -tt", "/php-fpm", R"(-tt -O -y \S+( .+)?)", 6, 200'000},
    };
    return table;
}

// The first two rows must stay above the general step row, which fits their calls too. "services
// run postgresql@16" fits both and gets 30 seconds only because its own row comes first; below the
// step row it would be expected to have no time limit. "services stop --help" would likewise lose
// its 5 seconds, since `\S+` accepts "--help" as a name.
const std::vector<ExpectedCall>& actionCallTable() {
    static const std::vector<ExpectedCall> table = {
        {"brew services stop --help", "/arch", brew + "services stop --help", 5, brewLimit},
        {"brew services run of a PostgreSQL start", "/arch", brew + R"(services run postgresql(@[0-9]+)?)", 30,
         brewLimit},
        {"brew services step", "/arch", brew + R"(services (run|stop|start) \S+( --keep)?)", std::nullopt, brewLimit},
        {"launchctl step", "/launchctl", R"((kickstart( -k)?|bootout) gui/[0-9]+/\S+|bootstrap gui/[0-9]+ \S+)", 20,
         toolLimit},
    };
    return table;
}

} // namespace fenmarl::testing
