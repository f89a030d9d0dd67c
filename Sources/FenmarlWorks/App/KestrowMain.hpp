#pragma once

#include <functional>

#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

class KestrowApp;

// Runs the application on `paths` until it quits and returns its exit status. `started` runs once
// the application exists and its window was asked to show (a test launcher reports from there).
// While a copy of the same user runs on the same platform root, it brings that copy's window
// forward instead and returns 0 (1 when that copy does not answer), with no window of its own.
int runKestrow(int argc, char** argv, const PlatformPaths& paths,
               const std::function<void(KestrowApp& app)>& started = {});

} // namespace fenmarl
