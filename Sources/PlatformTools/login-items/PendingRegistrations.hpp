#pragma once

#include <string>
#include <vector>

namespace fenmarl {

// One system-domain registration waiting for an administrator, as the supervisor prints it.
struct PendingRegistration {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;
    std::string username; // the account the job would run as
    std::string filedBy;  // "<user name> (uid <uid>)": who asked for it
    std::string digest;   // the SHA-256 of the supervisor's stored copy: what an approval's grant names
    bool operator==(const PendingRegistration&) const = default;
};

// The registrations in the text of `launchctl print-pending system`: one block per registration,
//   system/<label> = {
//   	state = awaiting approval
//   	program = …
//   	arguments = {
//   		<one argument a line>
//   	}
//   	username = …
//   	filed by = <user> (uid <uid>)
//   	digest = <SHA-256 of the stored copy>
//   }
// in the order printed. A block in another state, or without a label, program or digest, is left out;
// unknown lines are ignored. Values are kept as printed (the supervisor escapes control characters).
std::vector<PendingRegistration> parsePendingRegistrations(const std::string& text);

} // namespace fenmarl
