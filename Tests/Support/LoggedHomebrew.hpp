#pragma once

#include "Support/HomebrewFixture.hpp"

#include <string>
#include <vector>

namespace fenmarl::testing {

// Puts a wrapper in front of the fixture's brew stand-in that appends every argument list it is run
// with, joined by spaces, one line each, to <prefix>/calls.log before it runs the real brew (kept as
// <prefix>/bin/brew-logged).
void logBrewCalls(const HomebrewFixture& homebrew);

// The argument lists logged so far, in the order brew was run; empty before the first run.
std::vector<std::string> loggedBrewCalls(const HomebrewFixture& homebrew);

// Forgets the argument lists logged so far.
void clearBrewCalls(const HomebrewFixture& homebrew);

} // namespace fenmarl::testing
