#pragma once

#include <optional>
#include <string>

namespace fenmarl::brewtool {

// The usage text of brew itself.
std::string generalHelp();
// The usage text of one subcommand ("services" covers all of its subcommands, as in Homebrew);
// nothing for a command this Homebrew does not have.
std::optional<std::string> commandHelp(const std::string& command);

} // namespace fenmarl::brewtool
