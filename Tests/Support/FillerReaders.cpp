/*
 * Builds long runs of lines and the parsers to try them on. Each reader puts the filler before or
 * around a few lines in its parser's own format, calls the parser and turns the outcome into a
 * bool. The two lists are independent, so a caller can combine each filler with each reader. Only
 * the configured-endpoints reader goes through a file on disk; the others hand the text straight
 * to the parser.
 */
#include "Support/FillerReaders.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/NginxBindingAudit.hpp"
#include "FenmarlCore/Services/MySQLServerOptions.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>

namespace fenmarl::testing {
namespace {

// Appends whole copies until `bytes` is reached, so the result may run past it: a 4-byte line and
// 10 bytes give 12. The reserve covers that overshoot. `line` must not be empty, or the loop would
// never end.
std::string repeated(const std::string& line, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) {
        text += line;
    }
    return text;
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

std::vector<Filler> fillers(std::size_t bytes) {
    // Each filler ends in a line break, so the text a reader appends starts on a line of its own.
    return {
        {"blank lines", repeated("\n", bytes)},
        {"tab-only lines", repeated("\t\t\t\n", bytes)},
        {"CR LF blank lines", repeated("\r\n", bytes)},
        {"unclosed argument blocks", repeated("\targuments = {\n", bytes)},
    };
}

std::vector<FillerReader> fillerReaders(const std::string& folder) {
    return {
        {"launchctl print",
         [](const std::string& filler) {
             const PrintedOutput printed = ServiceRegistrations::read(filler + "\tpid = 7\n\tprogram = /bin/x\n");
             return printed.program.has_value() == printed.pid.has_value();
         }},
        {"Nginx log directives",
         [](const std::string& filler) {
             return contains(nginxLogDirectives(filler + "  error_log /var/log/e.log;\n"), "/var/log/e.log");
         }},
        {"Nginx configured endpoints",
         [folder](const std::string& filler) {
             // Each call writes the same path, so calls that share a folder must not overlap.
             const std::string file = writeFile(folder + "/nginx.conf", filler + "\tlisten 127.0.0.1:80;\n");
             const NginxContext context{"/nginx", file, std::nullopt, std::nullopt, std::nullopt, "/etc", {}};
             return context.configuredEndpoints() == std::vector<std::string>{"127.0.0.1:80"};
         }},
        {"Nginx listener audit",
         [](const std::string& filler) {
             // A listen on every address is refused: the audit reached it past the filler.
             try {
                 // The first line imitates the heading nginx -T prints before each file, which
                 // tells whose directives follow.
                 NginxBindingAudit::requireLocalBindings(
                     "# configuration file /etc/nginx.conf:\n" + filler + "server { listen 80; }\n", "/etc/nginx.conf");
             } catch (const FenmarlError&) {
                 return true;
             }
             return false;
         }},
        {"PHP-FPM test report",
         [](const std::string& filler) {
             fpmTestContext("/etc/php-fpm.conf", filler + "NOTICE:\n" + filler + "NOTICE: \tlisten = 9000\n");
             return true;
         }},
        {"MySQL option-file search list",
         [](const std::string& filler) {
             const std::string heading = "Default options are read from the following files in the given order:";
             // Filler stands on both sides of the list, so the equality also shows that the lines
             // after it add no paths.
             const auto listed = MySQLServerOptions::searchList(filler + heading + "\n/etc/my.cnf\n" + filler, "/home");
             return listed == std::vector<std::string>{"/etc/my.cnf"};
         }},
        {"MySQL printed options",
         [](const std::string& filler) {
             return MySQLServerOptions::printedOptions({}, filler + " --port=3306\n").port == "3306";
         }},
    };
}

} // namespace fenmarl::testing
