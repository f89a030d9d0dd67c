#pragma once

#include "CellarState.hpp"
#include "FormulaTable.hpp"

namespace fenmarl::brewtool {

// One formula as `brew info --json=v2` prints it: Homebrew's keys in Homebrew's order, the table's
// values with the prefix filled in, and the installed kegs, linked keg, pin and outdated state read
// from the Cellar.
Json formulaInfo(const Json& formula, const CellarState& cellar);

} // namespace fenmarl::brewtool
