/*
 * Checks how launch options are read from the argument list and how the state directory falls back
 * to a folder under the support directory. A table runs each argument list through both the raw
 * lookup and stateDirectory, so the two can't drift apart unnoticed.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlWorks/Model/LaunchOptions.hpp"

namespace fenmarl {
namespace {

// An unusable first occurrence ends the search: with "x" first and "/y" later the result is empty,
// not "/y". Values of other options aren't skipped, so `--brew-cache --state-directory /s` still
// gives "/s".
TEST(LaunchOptionsTests, OnlyTheFirstOccurrenceFollowedByAnAbsolutePathCounts) {
    const std::string program = "/Applications/Kestrow.app/Contents/MacOS/FenmarlWorks";
    const std::string support = "/Users/ada/Library/Application Support";
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases{
        {"absolute value", {program, "--state-directory", "/tmp/state"}, "/tmp/state"},
        {"not given", {program}, std::nullopt},
        {"relative value", {program, "--state-directory", "state"}, std::nullopt},
        {"empty value", {program, "--state-directory", ""}, std::nullopt},
        {"last argument", {program, "--brew-cache", "/c", "--state-directory"}, std::nullopt},
        {"given twice", {program, "--state-directory", "/first", "--state-directory", "/second"}, "/first"},
        {"relative first, absolute later",
         {program, "--state-directory", "x", "--state-directory", "/y"},
         std::nullopt},
        {"equals form", {program, "--state-directory=/tmp/state"}, std::nullopt},
        {"another option's value", {program, "--brew-cache", "--state-directory", "/s"}, "/s"},
        {"option as the program path", {"--state-directory", "/as-program"}, "/as-program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchOptions::override(c.arguments, "--state-directory"), c.value);
        // An empty expectation becomes the default, `support` plus "/Fenmarl Works"; a given value
        // is used unchanged, with nothing appended.
        EXPECT_EQ(LaunchOptions::stateDirectory(c.arguments, support), c.value.value_or(support + "/Fenmarl Works"));
    }

    // The cache has no fallback, so a relative or missing value stays empty.
    EXPECT_EQ(LaunchOptions::brewCache({program, "--brew-cache", "/var/cache/brew"}), "/var/cache/brew");
    EXPECT_EQ(LaunchOptions::brewCache({program, "--brew-cache", "cache"}), std::nullopt);
    EXPECT_EQ(LaunchOptions::brewCache({program, "--state-directory", "/s"}), std::nullopt);
}

} // namespace
} // namespace fenmarl
