#pragma once

namespace fenmarl {

// Keeps other processes of the same account out of this one: no debugger may attach, no one but
// root may read or write its memory or its /proc entries, and it leaves no core file. Signed
// programs call it first thing in main, so code that vouches for them runs with no one else's in it.
// The setting ends at execve, so the programs this one starts are not affected.
void makeProcessUndumpable();

} // namespace fenmarl
