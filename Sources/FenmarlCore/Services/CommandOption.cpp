/*
 * Scans the arguments once from left to right, testing each for the exact name, then the "=" form,
 * then the attached form, and stops at the first value.
 */
#include "FenmarlCore/Services/CommandOption.hpp"

#include <string_view>

namespace fenmarl {

std::optional<std::string> commandOption(const std::string& name, const std::optional<std::string>& longName,
                                         const std::vector<std::string>& arguments) {
    // Names with "--" get no attached form; otherwise "--port" would match "--port-open-timeout=5"
    // and yield "-open-timeout=5".
    const bool nameIsLong = name.starts_with("--");
    std::optional<std::string> equalsPrefix;
    if (longName) {
        equalsPrefix = *longName + "=";
    } else if (nameIsLong) {
        equalsPrefix = name + "=";
    }
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == name || (longName && argument == *longName)) {
            if (index + 1 < arguments.size()) {
                return arguments[index + 1];
            }
            continue;
        }
        if (equalsPrefix && argument.starts_with(*equalsPrefix)) {
            return argument.substr(equalsPrefix->size());
        }
        if (!nameIsLong && argument.size() > name.size() && argument.starts_with(name)) {
            return argument.substr(name.size());
        }
    }
    return std::nullopt;
}

} // namespace fenmarl
