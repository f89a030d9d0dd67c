#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "FenmarlCore/Models/Uuid.hpp"

namespace fenmarl {

// One line of the in-memory activity log.
struct Activity {
    Uuid id;                                    // new for every line
    std::chrono::system_clock::time_point time; // when it was recorded
    std::string line;                           // already masked
    // The output it is a line of: the lines one operation's programs printed share it and read in
    // their own order, top down; absent for a title, a result or any other line.
    std::optional<Uuid> output;

    bool operator==(const Activity&) const = default;
};

} // namespace fenmarl
