#pragma once

#include <functional>

namespace fenmarl::testing {

// Runs the GUI thread's events until `condition` holds, for up to `seconds`; tells whether it held.
bool runEventsUntil(const std::function<bool()>& condition, double seconds = 10);
// Runs the events queued now and those they queue in turn, for a short while: what a finished
// worker posted has then been delivered, so a test can check that nothing (more) happened.
void runPendingEvents();

} // namespace fenmarl::testing
