#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/Models/Tools.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

struct Stack;

// The install of reviewed Homebrew packages and the proof afterwards that each one is there: in brew's
// metadata, at the reviewed version, with an executable that runs. Everything the preview established is
// checked again right before brew runs; after it, every row is verified and reported, never undone.
struct PackageInstall {
    static constexpr int defaultNginxPort = LocalHTTPPort::nginxDefault;
    static constexpr double buildToolsTimeout = 5;
    static constexpr double versionTimeout = 8;
    static constexpr std::size_t probeLimit = 2'000'000;

    // See Stack::installPackages. The failure of one row is one line "<formula> · <reason>", after the
    // install command's own failure; the installations verified so far are not returned then.
    static std::vector<Installation> installPackages(const Stack& stack, const std::vector<CatalogEntry>& entries,
                                                     const std::optional<std::string>& reviewedPrefix,
                                                     std::optional<int> nginxHTTPPort, LineSink output);
    static Installation install(const Stack& stack, const CatalogEntry& entry, LineSink output);

    // xcode-select -p must succeed.
    static void checkBuildTools(const CommandRunner& runner);
    // The first line of the installation's version output (standard output followed directly by standard
    // error), masked; Composer runs through the PHP of its Homebrew.
    static std::string versionOutput(const CommandRunner& runner, const Installation& installation);
};

} // namespace fenmarl
