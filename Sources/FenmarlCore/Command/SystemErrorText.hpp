#pragma once

#include <string>

namespace fenmarl {

// The platform's own description of an errno value, as the user sees it (thread-safe).
std::string systemErrorText(int code);

} // namespace fenmarl
