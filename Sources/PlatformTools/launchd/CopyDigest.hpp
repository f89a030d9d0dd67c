#pragma once

#include <string>

namespace fenmarl::launchd {

// The SHA-256 of a stored copy's bytes in 64 lower-case hex digits: what `print` shows of a
// registration awaiting approval, and what an administrator's grant to approve it must name.
// Throws LoadError in the unlikely case libcrypto cannot compute it.
std::string copyDigest(const std::string& bytes);

} // namespace fenmarl::launchd
