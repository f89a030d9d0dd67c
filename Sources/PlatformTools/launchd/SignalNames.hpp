#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fenmarl::launchd {

// The highest signal number launchctl kill accepts.
inline constexpr int highestSignal = 64;

// "SIGHUP", "HUP" (any letter case) or a number from 1 to `highestSignal`.
std::optional<int> parseSignal(std::string_view text);

// "Terminated: 15", as printed for a job ended by a signal.
std::string signalDescription(int signal);

} // namespace fenmarl::launchd
