#pragma once

#include <string>

namespace fenmarl::authorization {

// The PAM service the credentials are checked under. Without a file of its own in /etc/pam.d, PAM
// uses the system's "other" service, on Debian the common-auth and common-account stacks.
inline constexpr const char* pamServiceName = "kestrow-authorization";

// Whether PAM's `service` accepts `password` for `account` (authentication, with an empty password
// never accepted) and lets that very account in at this time (account management). The password goes
// to PAM only through the conversation; nothing here keeps or prints it. PAM's own wait after a
// failure is left out: the caller waits as long after every decline, whatever declined it.
bool pamAccepts(const char* service, const std::string& account, const std::string& password);

} // namespace fenmarl::authorization
