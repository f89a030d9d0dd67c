#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl {

// One system-domain registration waiting for an administrator, as the supervisor prints it.
struct PendingRegistration {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;
    std::string username; // the account the job would run as
    std::string filedBy;  // "<user name> (uid <uid>)": who asked for it
    uid_t filer = 0;      // the uid in `filedBy`
    std::string filing;   // the supervisor's identifier of this filing
    std::string digest;   // the SHA-256 of the supervisor's stored copy
    // An approval's or decline's grant names the filing (`filer`, `filing`) and `digest`.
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
//   	filing = <the filing's identifier>
//   	digest = <SHA-256 of the stored copy>
//   }
// in the order printed; filings of one label by different accounts are blocks of their own. A block
// in another state, or without a label, program, filer's uid, filing or digest, is left out; unknown
// lines are ignored. Values are kept as printed (the supervisor escapes control characters).
std::vector<PendingRegistration> parsePendingRegistrations(const std::string& text);

// The uid at the end of "<user name> (uid <uid>)"; none when the text does not end so.
std::optional<uid_t> filerUid(const std::string& filedBy);

} // namespace fenmarl
