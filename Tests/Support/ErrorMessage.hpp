#pragma once

#include "FenmarlCore/Command/FenmarlError.hpp"

#include <functional>
#include <string>

namespace fenmarl::testing {

// The sentence of the FenmarlError an action throws, or "(no error)" when it returns.
inline std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FenmarlError& error) {
        return error.message();
    }
    return "(no error)";
}

} // namespace fenmarl::testing
