#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// The value of one option in a program's argument list (launchd order, the executable included); the first
// occurrence that yields a value wins. Recognised forms:
// - `name` or `longName` as its own argument: the next argument, whatever it is (none when it is the last);
// - "<base>=<value>" where the base is `longName`, else `name` when it starts with "--": the rest after "=";
// - for a `name` without "--", the attached form: any longer argument starting with `name` gives the rest
//   (so "-D/data" gives "/data", and with no "=" base "-p=/x" gives "=/x").
// Absent when the option does not occur with a value. Pure.
std::optional<std::string> commandOption(const std::string& name, const std::optional<std::string>& longName,
                                         const std::vector<std::string>& arguments);

} // namespace fenmarl
