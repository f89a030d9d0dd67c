// Feeds arbitrary bytes to the `launchctl print` reader. Read on their own they may give any values, but
// never a crash or a stall, and every value stays on one line. Printed as the argument lines (and as the
// environment lines) of a fixed job, as launchctl prints values it does not escape, they must leave the
// job's own properties exactly as printed and come back as the job's arguments, line by line.

#include "FenmarlCore/Services/ServiceRegistrations.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fenmarl::PrintedOutput;
using fenmarl::ServiceRegistrations;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool oneLine(const std::optional<std::string>& value) {
    return !value || (!value->empty() && value->find('\n') == std::string::npos);
}

// Each line of `text` indented two tabs deeper than the job's properties, as the lines of a block.
std::string blockLines(std::string_view text) {
    std::string lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        lines += "\t\t";
        lines += text.substr(start, end - start);
        lines += "\n";
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> expectedArguments(std::string_view text) {
    std::vector<std::string> arguments{"/opt/homebrew/opt/nginx/bin/nginx"};
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        if (std::string argument = fenmarl::text::trimBlanksAndNewlines(text.substr(start, end - start));
            !argument.empty()) {
            arguments.push_back(std::move(argument));
        }
        start = end + 1;
    }
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const PrintedOutput alone = ServiceRegistrations::readText(text);
    require(oneLine(alone.program) && oneLine(alone.path), "a value spans lines");
    require(!alone.pid || *alone.pid >= 0, "a negative pid");
    for (const std::string& argument : alone.arguments) {
        require(!argument.empty() && argument.find('\n') == std::string::npos, "an argument is empty or spans lines");
    }
    require(!alone.registration, "readText read from disk");

    const std::string job = "gui/501/homebrew.mxcl.nginx = {\n"
                            "\tpath = /Users/dev/Library/LaunchAgents/homebrew.mxcl.nginx.plist\n"
                            "\tstate = not running\n\n"
                            "\tprogram = /opt/homebrew/opt/nginx/bin/nginx\n"
                            "\targuments = {\n\t\t/opt/homebrew/opt/nginx/bin/nginx\n" +
                            blockLines(text) +
                            "\t}\n\n"
                            "\tinherited environment = {\n" +
                            blockLines(text) +
                            "\t}\n\n"
                            "\tdomain = gui/501\n\truns = 1\n"
                            "\tlast exit code = 78\n"
                            "\tproperties = runatload\n}\n";
    const PrintedOutput printed = ServiceRegistrations::readText(job);
    require(printed.program == "/opt/homebrew/opt/nginx/bin/nginx", "the program changed");
    require(printed.path == "/Users/dev/Library/LaunchAgents/homebrew.mxcl.nginx.plist", "the path changed");
    require(!printed.pid, "a pid appeared");
    require(printed.failedLastExit, "the exit line changed");
    require(!printed.environment, "an environment appeared");
    require(printed.arguments == expectedArguments(text), "the arguments are not the printed lines");
    return 0;
}
