// brew: the Homebrew command line of this platform. It lives in <prefix>/bin, reads its formula
// metadata from <prefix>/Library/Homebrew/formulae.json and lays out kegs whose programs run
// Debian's servers and tools.

#include "Arguments.hpp"
#include "Commands.hpp"
#include "HelpTexts.hpp"
#include "Homebrew.hpp"
#include "ToolError.hpp"

#include <iostream>
#include <map>

using namespace fenmarl::brewtool;

namespace {

using Command = int (*)(const Homebrew&, const std::vector<std::string>&);

// Returns the exit status of the command; an unknown name leaves as a ToolError, which main turns
// into a message and status 1.
int dispatch(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        // Missing arguments count as a failure, so the help goes to the error stream with status
        // 1, whereas help asked for goes to standard output with status 0.
        std::cerr << generalHelp();
        return 1;
    }
    const std::string& command = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--version" || command == "-v") {
        std::cout << "Homebrew " << homebrewVersion << "\n";
        return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        if (!rest.empty()) {
            if (const auto text = commandHelp(rest.front())) {
                std::cout << *text;
                return 0;
            }
            throw ToolError("Unknown command: " + rest.front());
        }
        std::cout << generalHelp();
        return 0;
    }
    static const std::map<std::string, Command> commands = {
        {"--prefix", runPrefix},   {"info", runInfo},       {"abv", runInfo},        {"outdated", runOutdated},
        {"services", runServices}, {"install", runInstall}, {"upgrade", runUpgrade}, {"update", runUpdate},
    };
    const auto it = commands.find(command);
    if (it == commands.end()) {
        throw ToolError("Unknown command: " + command);
    }
    // The dereference needs commandHelp to have a text for every name in the table except
    // --prefix, so a new table entry needs its help text as well.
    if (command != "--prefix" && asksForHelp(rest)) {
        std::cout << *commandHelp(command);
        return 0;
    }
    // The installation is looked up only here, so version, help and unknown names are answered
    // without it.
    return it->second(Homebrew::ofRunningExecutable(), rest);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return dispatch(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        // Output already written is flushed first, so it comes before the error when both streams
        // share a terminal.
        std::cout.flush();
        std::cerr << "Error: " << error.what() << "\n";
        return 1;
    }
}
