#pragma once

#include <string>

namespace fenmarl::authorization {

// Whether `password` is `account`'s (PAM's verdict, see pamAccepts) and `account` is a member of
// `administratorsGroup`. Both questions are asked for every request, so the time a check takes
// does not depend on which of them declined it.
bool administratorCredentials(const std::string& account, const std::string& password,
                              const std::string& administratorsGroup);

} // namespace fenmarl::authorization
