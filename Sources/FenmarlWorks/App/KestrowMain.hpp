#pragma once

#include <functional>

#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

class KestrowApp;

// Runs the application on `paths` until it quits and returns its exit status. `started` runs once
// the application exists and its window was asked to show (a test launcher reports from there).
int runKestrow(int argc, char** argv, const PlatformPaths& paths,
               const std::function<void(KestrowApp& app)>& started = {});

} // namespace fenmarl
