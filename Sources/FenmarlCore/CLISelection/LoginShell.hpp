#pragma once

#include <optional>
#include <string>

#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

enum class LoginShell { zsh, bash };

// The kind of a supported account shell: only a path equal to one of the platform's login shells
// counts (the same shell installed elsewhere does not, since its startup files may differ), and
// that entry's file name says which shell it is.
std::optional<LoginShell> loginShell(const std::string& accountShell, const PlatformPaths& paths);

} // namespace fenmarl
