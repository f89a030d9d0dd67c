#pragma once

#include <string>

namespace fenmarl::launchd {

// Requires that `program` is an absolute path without links to a regular file that belongs to root
// and that no one else may write, in folders only root may change (a sticky folder excepted): a
// registration that root is to run must name a program its requester cannot alter. Throws LoadError.
void requireRootOnlyProgram(const std::string& program);

} // namespace fenmarl::launchd
