#pragma once

#include "FormulaTable.hpp"

#include <string>

namespace fenmarl::brewtool {

// The launchd property list (XML) that Homebrew writes into a keg as homebrew.mxcl.<formula>.plist,
// from the formula's service block with the prefix already filled in: run → ProgramArguments,
// run_type immediate → RunAtLoad, keep_alive.always → KeepAlive, working_dir → WorkingDirectory,
// log_path / error_log_path → StandardOutPath / StandardErrorPath, environment_variables →
// EnvironmentVariables.
std::string servicePlist(const std::string& label, const Json& service);

std::string serviceLabel(const std::string& formula);
std::string servicePlistName(const std::string& formula);

} // namespace fenmarl::brewtool
