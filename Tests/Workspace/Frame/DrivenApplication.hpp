#pragma once

#include <string>

#include "Support/VirtualDisplay.hpp"

namespace fenmarl::testing {

// The application run by `kestrow-drive`: each command written to it is answered by one line
// "[<n>] <answer>"; `ask` returns the answer, or "<no answer to …>" when none came in time.
// A busy machine can keep the window from answering for many seconds, and a missing answer reads as
// a wrong one ("sheet" as no sheet), so the default wait is far longer than any answer takes.
class Driver {
public:
    static constexpr double defaultWait = 60;

    explicit Driver(BackgroundProgram& program) : program_(program) {}

    std::string ask(const std::string& command, double seconds = defaultWait) {
        program_.writeLine(command);
        const std::string marker = "[" + std::to_string(++count_) + "] ";
        const std::string output = program_.waitForLine(marker, seconds);
        const std::size_t at = output.find(marker);
        if (at == std::string::npos) {
            return "<no answer to " + command + ">";
        }
        const std::size_t begin = at + marker.size();
        const std::size_t newline = output.find('\n', begin);
        return output.substr(begin, newline == std::string::npos ? std::string::npos : newline - begin);
    }

private:
    BackgroundProgram& program_;
    int count_ = 0;
};

} // namespace fenmarl::testing
