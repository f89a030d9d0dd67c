#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// True when something exists at the path, symbolic links followed (a dangling link does not count).
bool existsOnDisk(const std::string& path);

// The executable-file test every tool lookup shares: something that is not a folder exists at the path
// (symbolic links followed) and the current user may execute it.
bool isExecutableFile(const std::string& path);

// The first root + "/" + candidate that passes the executable-file test, trying the candidates in order.
// The two parts are joined by exactly one "/" and neither is normalised, so the caller's spelling of the
// root survives in the result. None when no candidate passes or the list is empty.
std::optional<std::string> existingBinary(const std::string& root, const std::vector<std::string>& candidates);

} // namespace fenmarl
