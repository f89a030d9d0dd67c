// The first check of a candidate: the site's ownership marker on line 1 and a size below 500 KB.

#include "FenmarlCore/Configuration/ApplyTransaction.hpp"

#include "Support/ErrorMessage.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fenmarl {
namespace {

using testing::messageOf;

// Runs a table of candidate texts through requireOwnedCandidate and compares the resulting
// message, or the text messageOf gives when nothing is thrown, with the expected one. The accepted
// texts begin with the exact bytes of the marker; the refused ones alter, move or lack it, or
// reach the size bound.
TEST(OwnedCandidate, NeedsTheSitesMarkerLineAndFewerThanFiveHundredThousandBytes) {
    const Project site = Project::make("Shop", "/sites/shop", "/sites/shop/public", "shop.test", 18080, "homebrew:php",
                                       "homebrew:nginx");
    // The line feed is part of the marker, which is why the cases below can cut it off as the last
    // byte. With a 36-character id the marker is 24 + 36 + 1 = 61 bytes, so the two size cases add
    // 499,938 and 499,939 bytes.
    const std::string marker = "# Fenmarl Works project " + site.id.text() + "\n";
    const std::string refused = "Keep the project ownership marker on line 1 and the file under 500 KB.";
    const std::string ok = "(no error)";
    const struct {
        const char* name;
        std::string candidate;
        std::string expected;
    } cases[] = {
        {"the marker and a block", marker + "server {\n}\n", ok},
        {"the marker alone", marker, ok},
        {"499,999 bytes", marker + std::string(499'999 - marker.size(), '#'), ok},
        {"500,000 bytes", marker + std::string(500'000 - marker.size(), '#'), refused},
        {"another site's marker", "# Fenmarl Works project " + Uuid::random().text() + "\nserver {\n}\n", refused},
        {"a leading blank line", "\n" + marker, refused},
        {"the marker in lower case", "# Fenmarl Works project " + site.id.lowercaseText() + "\n", refused},
        {"the marker without its line feed", marker.substr(0, marker.size() - 1), refused},
        {"the marker ending in CR LF", marker.substr(0, marker.size() - 1) + "\r\n", refused},
        {"the marker after a space", " " + marker, refused},
        {"nothing", "", refused},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(messageOf([&] { requireOwnedCandidate(item.candidate, site); }), item.expected) << item.name;
    }
}

} // namespace
} // namespace fenmarl
