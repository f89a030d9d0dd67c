#pragma once

#include <string>

namespace fenmarl::testing {

// Whether /etc is a mount of its own, as only inside run-in-private-namespaces: a test that writes
// system files runs only then, so it never touches the machine's own.
bool etcIsPrivateCopy();

// Whether `program` exists and this process may run it.
bool installed(const std::string& program);

} // namespace fenmarl::testing
