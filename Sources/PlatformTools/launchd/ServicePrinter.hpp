#pragma once

#include "Job.hpp"

#include <string>

namespace fenmarl::launchd {

// The text of "launchctl print <domain>/<label>". Readers look for these lines (each at the start of
// a line after white space): "path = ", "state = ", "program = ", an "arguments = {" block with one
// argument per line, an "environment = {" block ("NAME => value" lines, the job's own variables),
// "pid = " while a process runs, and "last exit code = N" or "last exit code = (never exited)".
// Control characters in values are escaped, so a value can never forge a line of its own.
// `userName` names the account the job runs as.
std::string printService(const Job& job, const std::string& userName);

// The text of "launchctl print system/<label>" for a registration awaiting an administrator's
// approval, what the administrator would allow:
//   system/<label> = {
//   	state = awaiting approval
//   	program = <absolute program path>
//   	arguments = {
//   		<each argument on its own line>
//   	}
//   	username = <UserName, or root when absent>
//   	filed by = <user name> (uid <uid>)
//   	filing = <the filing's identifier, 32 lower-case hex digits>
//   	digest = <SHA-256 of the stored copy, 64 lower-case hex digits>
//   }
// `filer` is "<user name> (uid <uid>)", `filing` the filing's identifier, `digest` the copy's
// (copyDigest). Values are escaped as above.
std::string printAwaitingApproval(const JobDefinition& definition, const std::string& digest, const std::string& filer,
                                  const std::string& filing);

} // namespace fenmarl::launchd
