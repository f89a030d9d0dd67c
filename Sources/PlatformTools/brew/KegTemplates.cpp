/*
 * Builds the text of the shell wrappers, configuration files and web pages that let Debian's
 * nginx, PHP, MySQL and PostgreSQL programs work with a keg's own paths. The functions return
 * strings and touch no file or process, so saving a script and making it executable is the
 * caller's part. The wrappers fill in a default where the caller's arguments or environment give
 * none, then hand over to the Debian program with exec; the mysqld_safe one instead stays as the
 * server's parent. Some texts must agree with each other: the nginx paths, the mark on copied PHP
 * ini files and the MySQL socket path each appear in more than one place.
 */
#include "KegTemplates.hpp"

#include "DatabaseAccess.hpp"

namespace fenmarl::brewtool {

// Makes the text one literal word for the shell, so spaces, dollar signs and backquotes in a path
// stay as they are. Empty text becomes '' and so still counts as a word.
std::string singleQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // No escape works inside single quotes, so the quote is closed, an escaped one is
            // added and a new one opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Composes the configure line a build for this prefix would report. It is text for display and
// configures nothing: nginxWrapper prints the line held in paths.configure when asked for -V. It
// reads the prefix and the keg of the paths, not their configure member.
std::string nginxConfigure(const NginxPaths& paths, const std::string& debianModules) {
    const std::string& p = paths.prefix;
    // The configuration, pid, log and temporary paths repeat those in nginxConfiguration and the
    // -c and -e defaults of nginxWrapper. Change them together, or tools that read -V will look in
    // the wrong places.
    std::string line = "--prefix=" + paths.keg + " --sbin-path=" + paths.keg + "/bin/nginx" + " --conf-path=" + p +
                       "/etc/nginx/nginx.conf" + " --pid-path=" + p + "/var/run/nginx.pid" + " --lock-path=" + p +
                       "/var/run/nginx.lock" + " --http-client-body-temp-path=" + p +
                       "/var/run/nginx/client_body_temp" + " --http-proxy-temp-path=" + p +
                       "/var/run/nginx/proxy_temp" + " --http-fastcgi-temp-path=" + p + "/var/run/nginx/fastcgi_temp" +
                       " --http-uwsgi-temp-path=" + p + "/var/run/nginx/uwsgi_temp" + " --http-scgi-temp-path=" + p +
                       "/var/run/nginx/scgi_temp" + " --http-log-path=" + p + "/var/log/nginx/access.log" +
                       " --error-log-path=" + p + "/var/log/nginx/error.log";
    // The module arguments come last, behind one space; with none, the line ends without a
    // trailing blank.
    if (!debianModules.empty()) {
        line += " " + debianModules;
    }
    return line;
}

// Writes a script that scans the arguments for -p, -c, -e and -V, then puts the missing defaults
// in front of them. They are prepended in the order -e, -c, -p, so a plain "nginx -t" runs as -p
// keg/ -c conf -e log -t. The final exec keeps the process id, so signals from a service manager
// reach nginx itself.
std::string nginxWrapper(const std::string& program, const NginxPaths& paths) {
    // Flags are peeled off one letter at a time: for -tq, removing the tail "q" leaves the flag
    // "t", and the next round handles "q". After p, c, e, g or s the rest of the word is a value,
    // so the break keeps its letters from being read as flags. For -V the output is caught from
    // both streams, the rest of the "configure arguments:" line is replaced while later lines
    // stay, and the text goes to standard error with nginx's own exit status.
    return "#!/bin/sh\n"
           "# nginx of this keg: Debian's nginx with the keg's prefix, configuration and error log as its\n"
           "# defaults, as a build configured for this prefix has them. A caller's -p, -c or -e wins.\n"
           "program=" +
           singleQuoted(program) + "\nkeg=" + singleQuoted(paths.keg) + "\nconfigure=" + singleQuoted(paths.configure) +
           "\nconf=" + singleQuoted(paths.prefix + "/etc/nginx/nginx.conf") +
           "\nerror_log=" + singleQuoted(paths.prefix + "/var/log/nginx/error.log") +
           "\n"
           "prefix_given= conf_given= log_given= show_build=\n"
           "for arg do\n"
           "    case $arg in\n"
           "    -?*) ;;\n"
           "    *) continue ;;\n"
           "    esac\n"
           "    flags=${arg#-}\n"
           "    # Flags may be grouped (-tq); an option with a value ends the group.\n"
           "    while [ -n \"$flags\" ]; do\n"
           "        flag=${flags%\"${flags#?}\"}\n"
           "        flags=${flags#?}\n"
           "        case $flag in\n"
           "        p) prefix_given=1; break ;;\n"
           "        c) conf_given=1; break ;;\n"
           "        e) log_given=1; break ;;\n"
           "        g | s) break ;;\n"
           "        V) show_build=1 ;;\n"
           "        esac\n"
           "    done\n"
           "done\n"
           "if [ -n \"$show_build\" ]; then\n"
           "    # Debian's build names Debian's folders; this keg reports its own. The line is swapped by\n"
           "    # the shell's own expansions: nginx is the only process this starts.\n"
           "    text=$(\"$program\" -V 2>&1)\n"
           "    status=$?\n"
           "    case $text in\n"
           "    *'configure arguments:'*)\n"
           "        nl='\n'\n"
           "        head=${text%%'configure arguments:'*}\n"
           "        rest=${text#*'configure arguments:'}\n"
           "        case $rest in\n"
           "        *\"$nl\"*) rest=$nl${rest#*\"$nl\"} ;;\n"
           "        *) rest= ;;\n"
           "        esac\n"
           "        text=\"${head}configure arguments: $configure$rest\"\n"
           "        ;;\n"
           "    esac\n"
           "    printf '%s\\n' \"$text\" >&2\n"
           "    exit \"$status\"\n"
           "fi\n"
           "[ -n \"$log_given\" ] || set -- -e \"$error_log\" \"$@\"\n"
           "[ -n \"$conf_given\" ] || set -- -c \"$conf\" \"$@\"\n"
           "[ -n \"$prefix_given\" ] || set -- -p \"$keg/\" \"$@\"\n"
           "exec \"$program\" \"$@\"\n";
}

// The default nginx.conf. Port 8080 needs no root rights, and the temporary folders lie under the
// prefix, where the account that owns it can write.
std::string nginxConfiguration(const std::string& prefix) {
    const std::string run = prefix + "/var/run/nginx";
    return "worker_processes  1;\n"
           "\n"
           "error_log  " +
           prefix + "/var/log/nginx/error.log;\n" + "pid        " + prefix +
           "/var/run/nginx.pid;\n"
           "\n"
           "events {\n"
           "    worker_connections  1024;\n"
           "}\n"
           "\n"
           "http {\n"
           "    include       mime.types;\n"
           "    default_type  application/octet-stream;\n"
           "\n"
           "    access_log  " +
           prefix +
           "/var/log/nginx/access.log;\n"
           "\n"
           "    client_body_temp_path  " +
           run + "/client_body_temp;\n" + "    proxy_temp_path        " + run + "/proxy_temp;\n" +
           "    fastcgi_temp_path      " + run + "/fastcgi_temp;\n" + "    uwsgi_temp_path        " + run +
           "/uwsgi_temp;\n" + "    scgi_temp_path         " + run +
           "/scgi_temp;\n"
           "\n"
           "    sendfile           on;\n"
           "    keepalive_timeout  65;\n"
           "\n"
           "    server {\n"
           "        listen       8080;\n"
           "        server_name  localhost;\n"
           "\n"
           "        location / {\n"
           "            root   html;\n"
           "            index  index.html index.htm;\n"
           "        }\n"
           "\n"
           "        error_page   500 502 503 504  /50x.html;\n"
           "        location = /50x.html {\n"
           "            root   html;\n"
           "        }\n"
           "    }\n"
           "\n"
           "    include servers/*;\n"
           "}\n";
}

std::string nginxIndexPage() {
    return "<!DOCTYPE html>\n<html>\n<head>\n<title>Welcome to nginx!</title>\n</head>\n<body>\n"
           "<h1>Welcome to nginx!</h1>\n<p>The web server is installed and working.</p>\n</body>\n</html>\n";
}

// The body of /50x.html, to which nginxConfiguration sends the errors 500, 502, 503 and 504.
std::string nginxErrorPage() {
    return "<!DOCTYPE html>\n<html>\n<head>\n<title>Error</title>\n</head>\n<body>\n"
           "<h1>An error occurred.</h1>\n<p>The page you are looking for is currently unavailable.</p>\n"
           "</body>\n</html>\n";
}

namespace {

// The first line of a copied ini file is this mark followed by the full path of its source, and
// the wrapper script knows its copies by that line. If the wording changes, copies already in a
// conf.d no longer match and are treated as the user's. The leading semicolon makes the line a
// comment to PHP.
constexpr const char* machineCopyMark = "; Kept as Debian enables it: ";
constexpr const char* machineCopyNote =
    "; Copied at each start of this keg's PHP; without the line above, the file is yours.";

// Points PHP at this keg's php.ini and conf.d unless the caller's environment names others. The keg's
// conf.d gets, beside the user's files, a copy of each ini file Debian enables for this program at
// this start (copies, not links: the files of a configuration folder are saved byte for byte before
// an upgrade, and a link is refused there). A package installed since is loaded now; a copy whose
// file Debian no longer enables goes; a name already taken by a file of the user's is left alone.
// Only a change costs a process: the tests and reads are the shell's own, and a file is read only
// when its name is not Debian's or Debian's file changed since.
std::string phpIniDefaults(const std::string& etc, const std::string& machineIni) {
    // The +set form asks whether a variable exists, so even an empty PHPRC or PHP_INI_SCAN_DIR
    // from the caller is respected. The second if stays open here for the copying below, which
    // therefore runs only when the scan folder is the keg's own and never writes into a folder the
    // caller named.
    std::string script = "if [ -z \"${PHPRC+set}\" ]; then\n"
                         "    PHPRC=" +
                         singleQuoted(etc) +
                         "\n"
                         "    export PHPRC\n"
                         "fi\n"
                         "if [ -z \"${PHP_INI_SCAN_DIR+set}\" ]; then\n"
                         "    PHP_INI_SCAN_DIR=" +
                         singleQuoted(etc + "/conf.d") +
                         "\n"
                         "    export PHP_INI_SCAN_DIR\n";
    // Without a machine folder the script sets the two variables and copies nothing.
    if (!machineIni.empty()) {
        // A copy is written under a name ending in the process id and then renamed, so a PHP
        // starting meanwhile never reads half a file, nor the temporary one, which lacks the .ini
        // ending. A copy is newer than its source, so the next start skips it without reading. The
        // second loop tests the path recorded in the mark, not just the name: a copy made from
        // another SAPI's conf.d stays as long as that source exists. The -L test makes a dangling
        // link count as a taken name.
        script +=
            "    mark=" + singleQuoted(machineCopyMark) + "\n    note=" + singleQuoted(machineCopyNote) +
            "\n"
            "    for ini in " +
            singleQuoted(machineIni) +
            "/*.ini; do\n"
            "        [ -e \"$ini\" ] || continue\n"
            "        own=$PHP_INI_SCAN_DIR/${ini##*/}\n"
            "        if [ -e \"$own\" ] || [ -L \"$own\" ]; then\n"
            "            [ \"$ini\" -nt \"$own\" ] && [ -f \"$own\" ] || continue\n"
            "            first=\n"
            "            IFS= read -r first <\"$own\"\n"
            "            [ \"$first\" = \"$mark$ini\" ] || continue\n"
            "        fi\n"
            "        { printf '%s\\n' \"$mark$ini\" \"$note\" && /bin/cat \"$ini\"; } >\"$own.$$\" 2>/dev/null &&\n"
            "            /bin/mv -f \"$own.$$\" \"$own\" 2>/dev/null || /bin/rm -f \"$own.$$\" 2>/dev/null\n"
            "    done\n"
            "    for own in \"$PHP_INI_SCAN_DIR\"/*.ini; do\n"
            "        [ -f \"$own\" ] && [ ! -e " +
            singleQuoted(machineIni) +
            "\"/${own##*/}\" ] || continue\n"
            "        first=\n"
            "        IFS= read -r first <\"$own\"\n"
            "        case $first in\n"
            "        \"$mark\"*) [ -e \"${first#\"$mark\"}\" ] || /bin/rm -f \"$own\" 2>/dev/null ;;\n"
            "        esac\n"
            "    done\n";
    }
    // Closes the PHP_INI_SCAN_DIR test, whether or not the copying was added inside it.
    return script + "fi\n";
}

} // namespace

// Gives a file the same two header lines the wrapper script writes, so that the script later
// updates or removes it as its own copy. The source must be spelled as the script's loop spells
// it, the machine folder, a slash and the file name, because the first line is compared as a
// whole.
std::string phpMachineCopy(const std::string& source, const std::string& contents) {
    return machineCopyMark + source + "\n" + machineCopyNote + "\n" + contents;
}

// The caller's arguments are passed on unread: -c and -n need no handling here, since PHP itself
// puts them before the environment variables.
std::string phpWrapper(const std::string& program, const std::string& etc, const std::string& machineIni) {
    return "#!/bin/sh\n"
           "# php of this keg: Debian's PHP reading this keg's php.ini and conf.d, unless the caller\n"
           "# names others (-c, -n, PHPRC, PHP_INI_SCAN_DIR), as a build configured for this prefix does.\n" +
           phpIniDefaults(etc, machineIni) + "exec " + singleQuoted(program) + " \"$@\"\n";
}

// Takes the ini defaults from the environment as phpWrapper does, but the FPM configuration file
// has to be given as an argument. The loop therefore looks for -y and --fpm-config in both their
// joined and separate spellings, and the keg's php-fpm.conf is put in front only when none is
// found.
std::string phpFpmWrapper(const std::string& program, const std::string& etc, const std::string& machineIni) {
    return "#!/bin/sh\n"
           "# php-fpm of this keg: Debian's PHP-FPM reading this keg's php-fpm.conf, php.ini and conf.d,\n"
           "# unless the caller names others (-y, -c, -n).\n" +
           phpIniDefaults(etc, machineIni) +
           "config_given=\n"
           "for arg do\n"
           "    case $arg in\n"
           "    -y | -y?* | --fpm-config | --fpm-config=*) config_given=1 ;;\n"
           "    esac\n"
           "done\n"
           "[ -n \"$config_given\" ] || set -- -y " +
           singleQuoted(etc + "/php-fpm.conf") +
           " \"$@\"\n"
           "exec " +
           singleQuoted(program) + " \"$@\"\n";
}

namespace {

// Shared by new configurations and by the change to existing ones. It has to end with a newline,
// since other text follows it directly.
const char* const foregroundSetting =
    "; In the foreground, as the service runs it. A configuration test (-t) then reports to its\n"
    "; caller alone; in the background it also writes its report into error_log.\n"
    "daemonize = no\n";

// Strips blanks and line ends from both sides, a carriage return included, so files with Windows
// line ends compare alike. Text of blanks alone gives an empty string; the check for npos keeps it
// from reaching substr, which would throw.
std::string trimmed(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? std::string()
                                      : text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// Changes the ASCII letters A to Z only, so the result does not depend on the locale.
std::string lowercase(std::string text) {
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

} // namespace

// The main php-fpm.conf. The pid line is commented out, so no pid file is asked for. FPM will not
// start without a pool, so at least one file such as phpFpmPool's must match the include.
std::string phpFpmConfiguration(const std::string& prefix, const std::string& etc) {
    return ";;;;;;;;;;;;;;;;;;;;;\n"
           "; FPM Configuration ;\n"
           ";;;;;;;;;;;;;;;;;;;;;\n"
           "\n"
           "[global]\n"
           "; Pid file\n"
           ";pid = " +
           prefix +
           "/var/run/php-fpm.pid\n"
           "\n"
           "; Error log file\n"
           "error_log = " +
           prefix +
           "/var/log/php-fpm.log\n"
           "\n" +
           foregroundSetting +
           "\n"
           "; Pool definitions\n"
           "include=" +
           etc + "/php-fpm.d/*.conf\n";
}

// Returns the text with the foreground setting added, or nothing when no change is to be made:
// either a [global] section already sets daemonize, to whatever value, or there is no such
// section. Applying it to its own result returns nothing, so repeated refreshes do not pile up
// settings.
std::optional<std::string> phpFpmConfigurationInForeground(const std::string& text) {
    std::optional<std::size_t> afterGlobal;
    bool global = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's size, which also ends the loop.
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        const std::string line = trimmed(text.substr(start, next - start));
        const std::size_t equals = line.find('=');
        if (line.starts_with("[")) {
            // PHP-FPM reads section names and settings whatever their case.
            global = lowercase(line) == "[global]";
            // Only the end of the first [global] header is kept as the place to insert, but later
            // [global] sections are still searched for daemonize. For "[global]\nerror_log = x\n"
            // the place is offset 9, just before error_log. A commented "; daemonize = yes" does
            // not count, as its key begins with the semicolon.
            afterGlobal = global && !afterGlobal ? next : afterGlobal;
        } else if (global && equals != std::string::npos && lowercase(trimmed(line.substr(0, equals))) == "daemonize") {
            return std::nullopt;
        }
        start = next;
    }
    if (!afterGlobal) {
        return std::nullopt;
    }
    // First in the section: a setting after its include would belong to the last included pool.
    const std::string head = text.substr(0, *afterGlobal);
    // The extra newline matters when the header is the file's last line and unterminated; the
    // setting would otherwise be glued to "[global]".
    return head + (head.ends_with("\n") ? "" : "\n") + foregroundSetting + "\n" + text.substr(*afterGlobal);
}

// The pool listens on the loopback address alone. The numbers depend on each other: FPM refuses a
// dynamic pool unless the starting servers lie between the spare limits and these fit within
// max_children, here 1 ≤ 2 ≤ 3 ≤ 5. FPM applies user and group only when its master runs as root.
std::string phpFpmPool(const std::string& user, const std::string& group) {
    return "; Pool of the default web site.\n"
           "[www]\n"
           "\n"
           "user = " +
           user + "\ngroup = " + group +
           "\n"
           "\n"
           "listen = 127.0.0.1:9000\n"
           "\n"
           "pm = dynamic\n"
           "pm.max_children = 5\n"
           "pm.start_servers = 2\n"
           "pm.min_spare_servers = 1\n"
           "pm.max_spare_servers = 3\n";
}

// Writes a client script that sets the socket through the environment and the option file through
// the first argument. Each variable pair replaces @@global.name with the value in SELECT lines
// read from standard input.
std::string mysqlClientWrapper(const std::string& program, const std::string& optionFile, const std::string& socket,
                               const std::vector<std::pair<std::string, std::string>>& variables) {
    // The :- form also replaces an empty MYSQL_UNIX_PORT, unlike the PHP wrappers' test. Looking
    // at the first argument is enough, because the MySQL programs accept these options only in
    // that place.
    std::string script = "#!/bin/sh\n"
                         "# A client of this keg: Debian's program reading this keg's option file, unless the caller\n"
                         "# chooses option files itself (these options must come first), and finding this keg's\n"
                         "# server through its socket by default.\n"
                         "MYSQL_UNIX_PORT=${MYSQL_UNIX_PORT:-" +
                         singleQuoted(socket) +
                         "}\n"
                         "export MYSQL_UNIX_PORT\n"
                         "case ${1-} in\n"
                         "--no-defaults | --defaults-file=* | --defaults-extra-file=* | --defaults-group-suffix=*) ;;\n"
                         "*) set -- --defaults-file=" +
                         singleQuoted(optionFile) +
                         " \"$@\" ;;\n"
                         "esac\n";
    if (!variables.empty()) {
        // Only SELECT lines are touched, so statements carrying passwords pass byte for byte; a
        // terminal keeps the client interactive. The pipeline's status is the client's.
        std::string edits;
        for (const auto& [name, value] : variables) {
            // A pair of port and 3306 turns "select @@global.port" into "select 3306", while
            // @@global.port_open stays because \b finds no word end before the underscore. Name
            // and value enter the sed expression as they are, so a slash, ampersand or backslash
            // in the value must arrive already escaped.
            edits += " -e " +
                     singleQuoted("/^[[:space:]]*select[[:space:]]/I s/@@global\\." + name + "\\b/" + value + "/Ig");
        }
        // With -u, sed passes lines on as they come instead of holding them in a buffer, so a
        // program that feeds statements step by step gets its answers. The bare exit returns the
        // pipeline's status and keeps the script from reaching the final exec.
        script += "if [ ! -t 0 ]; then\n"
                  "    sed -u" +
                  edits + " | exec " + singleQuoted(program) +
                  " \"$@\"\n"
                  "    exit\n"
                  "fi\n";
    }
    return script + "exec " + singleQuoted(program) + " \"$@\"\n";
}

// Writes the script that runs the server as a child, brings an older data folder to the current
// access rules in the background, and ends with the server's status. The rules step needs a
// --datadir argument, as the option file's datadir is not consulted, and is skipped when the
// caller chose --no-defaults or --defaults-extra-file.
std::string mysqldSafeWrapper(const std::string& server, const std::string& optionFile, const std::string& client,
                              const std::string& admin, const std::string& owner) {
    // The background step pings until the server answers and gives up once the child is gone. It
    // tries the statements once and then writes the marker whatever the outcome, so later starts
    // skip it. The quoted 'EOF' keeps the shell from expanding anything in the SQL, whose text
    // must end with a newline for the closing EOF to stand alone. A trapped signal makes wait
    // return before the server has stopped, so the loop waits again while the child exists;
    // leaving at the first return would end the service process ahead of its server.
    return "#!/bin/sh\n"
           "# mysqld_safe of this keg: starts the keg's server as its child with this keg's option file\n"
           "# (unless the caller chooses option files), passes termination on and waits, so the service\n"
           "# process is this wrapper and the server its child.\n"
           "server=" +
           singleQuoted(server) +
           "\n"
           "case ${1-} in\n"
           "--no-defaults | --defaults-file=* | --defaults-extra-file=*) ;;\n"
           "*) set -- --defaults-file=" +
           singleQuoted(optionFile) +
           " \"$@\" ;;\n"
           "esac\n"
           "\"$server\" \"$@\" &\n"
           "child=$!\n"
           "# A data folder of an earlier install lets root in without a password. Once the server answers,\n"
           "# root without a password (refused by a data folder made now) brings it to this keg's rules.\n"
           "data=\n"
           "for argument; do\n"
           "    case $argument in --datadir=*) data=${argument#--datadir=} ;; esac\n"
           "done\n"
           "marker=\"$data/" +
           std::string(mysqlRulesMarker) +
           "\"\n"
           "case $1 in\n"
           "--defaults-file=*)\n"
           "    [ -n \"$data\" ] && [ ! -e \"$marker\" ] && (\n"
           "        until " +
           singleQuoted(admin) +
           " \"$1\" --connect-timeout=2 ping >/dev/null 2>&1; do\n"
           "            kill -0 \"$child\" 2>/dev/null || exit 0\n"
           "            sleep 0.5\n"
           "        done\n"
           "        " +
           singleQuoted(client) + " \"$1\" --user=root --connect-timeout=5 --batch >/dev/null 2>&1 <<'EOF'\n" +
           mysqlSocketAccessStatements(owner) +
           "EOF\n"
           "        : >\"$marker\"\n"
           "    ) &\n"
           "    ;;\n"
           "esac\n"
           "trap 'kill -TERM \"$child\" 2>/dev/null' TERM INT HUP\n"
           "status=0\n"
           "while :; do\n"
           "    wait \"$child\"\n"
           "    status=$?\n"
           "    kill -0 \"$child\" 2>/dev/null || break\n"
           "done\n"
           "exit \"$status\"\n";
}

// The option file names this path for the server; a client wrapper must be given the same one to
// find it.
std::string mysqlSocket(const std::string& prefix) {
    return prefix + "/var/mysql/mysql.sock";
}

// The PostgreSQL client library takes a host beginning with a slash as a socket folder, so the
// folder must be absolute and the one the server uses. A -h argument still wins over PGHOST, and
// an empty PGHOST is replaced.
std::string postgreSQLClientWrapper(const std::string& program, const std::string& socketDirectory) {
    return "#!/bin/sh\n"
           "# A client of this keg: Debian's program, finding this keg's server through its socket folder\n"
           "# unless told otherwise.\n"
           "PGHOST=${PGHOST:-" +
           singleQuoted(socketDirectory) +
           "}\n"
           "export PGHOST\n"
           "exec " +
           singleQuoted(program) + " \"$@\"\n";
}

// The server does not create this folder, so it must exist and be writable before the first start.
std::string mysqlTemporaryDirectory(const std::string& prefix) {
    return prefix + "/var/mysql-tmp";
}

// The wrappers pass this file with --defaults-file, which makes the programs read it in place of
// Debian's own option files. MariaDB's clients and server both read the [client-server] group, so
// one socket line serves the two sides.
std::string mysqlOptionFile(const std::string& prefix, const std::string& dataDirectory) {
    return "# Default Homebrew MySQL server config\n"
           "[client-server]\n"
           "socket = " +
           mysqlSocket(prefix) +
           "\n"
           "\n"
           "[mysqld]\n"
           "datadir = " +
           dataDirectory +
           "\n"
           "# Only allow connections from localhost\n"
           "bind-address = 127.0.0.1\n"
           "port = 3306\n"
           "# A temporary folder of this prefix's own: a server wipes its temporary folder's leftover\n"
           "# tables at start, which would pull them from under another server sharing /tmp\n"
           "tmpdir = " +
           mysqlTemporaryDirectory(prefix) + "\n";
}

} // namespace fenmarl::brewtool
