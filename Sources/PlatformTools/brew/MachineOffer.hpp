#pragma once

#include "FormulaTable.hpp"

#include <string>

namespace fenmarl::brewtool {

// What a table marked {"machine": true} offers: the machine catalog of its entries (see
// MachineCatalog.hpp) as this machine is when brew answers, so a program installed or removed after
// the build shows at the next command. Reading every version costs a run of each program, so the
// answer is kept beside the table (`<table>.machine`) with the state of every file it depends on:
// the table itself, each absolute path its entries' recipes name, and the package database. It is
// worked out again as soon as any of them differs; a copy that cannot be read or written is only
// worked out again.
Json offeredOnThisMachine(const Json& formulae, const std::string& tablePath);

} // namespace fenmarl::brewtool
