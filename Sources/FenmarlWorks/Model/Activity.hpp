#pragma once

#include <chrono>
#include <string>

#include "FenmarlCore/Models/Uuid.hpp"

namespace fenmarl {

// One line of the in-memory activity log.
struct Activity {
    Uuid id;                                    // new for every line
    std::chrono::system_clock::time_point time; // when it was recorded
    std::string line;                           // already masked

    bool operator==(const Activity&) const = default;
};

} // namespace fenmarl
