// Every reader of program output and configuration text takes time in proportion to its input. A
// pattern whose leading white space may cross line breaks is rescanned from every line start in a run
// of blank lines, which turns a megabyte of them into minutes; these inputs are where that shows.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/NginxBindingAudit.hpp"
#include "FenmarlCore/Services/MySQLServerOptions.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;

std::string repeated(const std::string& line, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) {
        text += line;
    }
    return text;
}

TEST(ReaderLinearity, EveryReaderReadsAMegabyteOfFillerLinesWithoutRescanningThem) {
    const TemporaryDirectory folder;
    constexpr std::size_t megabyte = 1'000'000;
    const std::vector<std::pair<std::string, std::string>> fillers = {
        {"blank lines", repeated("\n", megabyte)},
        {"tab-only lines", repeated("\t\t\t\n", megabyte)},
        {"CR LF blank lines", repeated("\r\n", megabyte)},
        {"unclosed argument blocks", repeated("\targuments = {\n", megabyte)},
    };
    // Each reader gets the filler with the text it looks for after it, so the whole filler is scanned.
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> readers = {
        {"launchctl print",
         [](const std::string& filler) {
             const PrintedOutput printed = ServiceRegistrations::read(filler + "\tpid = 7\n\tprogram = /bin/x\n");
             EXPECT_EQ(printed.program.has_value(), printed.pid.has_value());
         }},
        {"Nginx log directives",
         [](const std::string& filler) { nginxLogDirectives(filler + "  error_log /var/log/e.log;\n"); }},
        {"Nginx configured endpoints",
         [&](const std::string& filler) {
             const std::string file = testing::writeFile(folder / "nginx.conf", filler + "\tlisten 127.0.0.1:80;\n");
             const NginxContext context{"/nginx", file, std::nullopt, std::nullopt, std::nullopt, "/etc", {}};
             EXPECT_EQ(context.configuredEndpoints(), std::vector<std::string>{"127.0.0.1:80"});
         }},
        {"Nginx listener audit",
         [](const std::string& filler) {
             try {
                 NginxBindingAudit::requireLocalBindings(
                     "# configuration file /etc/nginx.conf:\n" + filler + "server { listen 80; }\n", "/etc/nginx.conf");
             } catch (const FenmarlError&) {
             }
         }},
        {"PHP-FPM test report",
         [](const std::string& filler) {
             fpmTestContext("/etc/php-fpm.conf", filler + "NOTICE:\n" + filler + "NOTICE: \tlisten = 9000\n");
         }},
        {"MySQL option-file search list",
         [](const std::string& filler) {
             MySQLServerOptions::searchList(
                 filler + "Default options are read from the following files in the given order:" + filler, "/home");
         }},
        {"MySQL printed options",
         [](const std::string& filler) { MySQLServerOptions::printedOptions({}, filler + " --port=3306\n"); }},
    };
    // A reader that rescans the run from every line start takes minutes over a megabyte; a linear one
    // takes milliseconds, and still well under this bound on a busy machine or under the sanitizers.
    const auto bound = std::chrono::seconds(20);
    for (const auto& [fillerName, filler] : fillers) {
        for (const auto& [readerName, read] : readers) {
            const auto started = std::chrono::steady_clock::now();
            read(filler);
            EXPECT_LT(std::chrono::steady_clock::now() - started, bound)
                << readerName << " on " << fillerName;
        }
    }
}

} // namespace
} // namespace fenmarl
