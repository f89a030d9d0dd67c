/*
 * Turns signal text into a number, and a number into text for display. Names come from the C
 * library's own tables, so none are listed here.
 */
#include "SignalNames.hpp"

#include <cctype>
#include <charconv>
#include <cstring>
#include <signal.h>

namespace fenmarl::launchd {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

std::optional<int> parseSignal(std::string_view text) {
    if (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        int number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars stops at the first character that is not a digit, so "9x" fails the end
        // check; "0" and "65" fail the range.
        if (error != std::errc() || end != text.data() + text.size() || number < 1 || number > highestSignal) {
            return std::nullopt;
        }
        return number;
    }
    std::string name = upper(text);
    if (name.rfind("SIG", 0) == 0) {
        name.erase(0, 3);
    }
    // Names are searched only below SIGRTMIN, so real-time signals are reachable by number alone.
    for (int number = 1; number < SIGRTMIN; ++number) {
        const char* abbreviation = ::sigabbrev_np(number);
        if (abbreviation != nullptr && name == abbreviation) {
            return number;
        }
    }
    return std::nullopt;
}

std::string signalDescription(int signal) {
    const char* description = ::sigdescr_np(signal);
    return std::string(description != nullptr ? description : "Signal") + ": " + std::to_string(signal);
}

} // namespace fenmarl::launchd
