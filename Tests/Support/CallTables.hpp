#pragma once

#include "Support/CallRecorder.hpp"

#include <vector>

namespace fenmarl::testing {

// What every external call of Homebrew and service control is started with, one table per area.
// The figures are written here on purpose rather than taken from the constants of the code: a change
// of any limit in the code must make a test fail.

// Discovery, help checks and the JSON queries of the Homebrew command line (brew through arch).
const std::vector<ExpectedCall>& homebrewCallTable();
// Inspection: registrations asked of launchd, listeners, the MySQL server's options and child, the
// readiness probes, the Nginx and PHP-FPM contexts, the listener audit and the Nginx reload.
const std::vector<ExpectedCall>& inspectionCallTable();
// The service actions: brew services steps, the --keep probe and the launchctl steps.
const std::vector<ExpectedCall>& actionCallTable();

} // namespace fenmarl::testing
