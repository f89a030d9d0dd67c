#pragma once

#include <chrono>
#include <string>

namespace fenmarl::authorization {

// The PAM service the credentials are checked under. Without a file of its own in /etc/pam.d, PAM
// uses the system's "other" service, on Debian the common-auth and common-account stacks.
inline constexpr const char* pamServiceName = "kestrow-authorization";

// The least time a failed check takes, asked of PAM (which waits it out itself, as for a login).
inline constexpr std::chrono::seconds pamFailureDelay{2};

// Whether PAM's `service` accepts `password` for `account` (authentication, with an empty password
// never accepted) and lets that very account in at this time (account management). The password goes
// to PAM only through the conversation; nothing here keeps or prints it.
bool pamAccepts(const char* service, const std::string& account, const std::string& password);

} // namespace fenmarl::authorization
