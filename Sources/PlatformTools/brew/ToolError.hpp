#pragma once

#include <stdexcept>
#include <string>

namespace fenmarl::brewtool {

// A failure that ends the current command: printed as "Error: <message>" and exit status 1.
// The stand-in stays independent of the core library, so it keeps its own small error type.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace fenmarl::brewtool
