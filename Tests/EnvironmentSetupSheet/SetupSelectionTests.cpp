// The rules behind the setup sheet that need no widget: version order, the port text, the
// summarised Homebrew output and which completions point to Services.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanText.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupSelection.hpp"

namespace fenmarl::testing {
namespace {

// Names just four fields of the entry, and designated initialisers must stay in the order
// CatalogEntry declares them. The deprecated flag defaults to false, so a call that passes true
// stands out in a list.
CatalogEntry entry(Component component, std::string formula, std::string version, bool deprecated = false) {
    return {
        .component = component, .formula = std::move(formula), .version = std::move(version), .deprecated = deprecated};
}

// Three sort keys apply in turn: deprecated entries go last, then higher versions come first, then
// formula names ascend. The nginx entry shares the catalog to show that the component filter drops
// it.
TEST(SetupSelectionTests, VersionsPutCurrentOnesFirstThenNewestByNumberThenByFormula) {
    // The three 8.9.1 entries are listed in the reverse of their expected order, so a sort that
    // stopped at the version and kept input order would fail.
    const Snapshot snapshot{
        .catalog = {entry(Component::php, "php@8.9", "8.9.1"), entry(Component::php, "php@7.4", "7.4.33", true),
                    entry(Component::php, "php@8.10", "8.10.0"), entry(Component::nginx, "nginx", "1.27.1"),
                    entry(Component::php, "php@9.9", "9.9.0", true), entry(Component::php, "php-b", "8.9.1"),
                    entry(Component::php, "php-a", "8.9.1")}};
    std::vector<std::string> order;
    for (const CatalogEntry& each : SetupSelection::versions(snapshot, Component::php)) {
        order.push_back(each.formula);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"php@8.10", "php-a", "php-b", "php@8.9", "php@9.9", "php@7.4"}));
    // The sign of the result carries the order. Compared as plain text, "8.10" would come before
    // "8.9".
    EXPECT_LT(compareVersionText("8.9", "8.10"), 0);
    // Each part is read as a number, so the leading zero in 09 makes no difference.
    EXPECT_EQ(compareVersionText("8.09", "8.9"), 0);
    // When the shared parts are equal, the text with a further part ranks higher.
    EXPECT_GT(compareVersionText("8.4.1", "8.4"), 0);
}

// Zero is the answer for text that is not a whole number, so it can't be told apart from a missing
// port. No port range is applied: "-1" comes back as -1.
TEST(SetupSelectionTests, PortTextIsANumberOnlyAfterTrimmingSpacesAndTabs) {
    struct Case {
        std::string text;
        std::int64_t port;
    };
    // The no-break and thin spaces are trimmed like ASCII ones, but a line feed is not, so
    // "8080\n" gives 0. The last three rows sit on the 64-bit limits: the largest value is kept,
    // one more overflows to 0, and the smallest is kept.
    for (const Case& c : std::vector<Case>{{"8080", 8080},
                                           {"  8080\t", 8080},
                                           {"\u00a08081\u2009", 8081},
                                           {"+80", 80},
                                           {"-1", -1},
                                           {"", 0},
                                           {"   ", 0},
                                           {"80a", 0},
                                           {"web", 0},
                                           {"8080\n", 0},
                                           {"+", 0},
                                           {"9223372036854775807", 9223372036854775807},
                                           {"9223372036854775808", 0},
                                           {"-9223372036854775808", INT64_MIN}}) {
        EXPECT_EQ(setupPortNumber(c.text), c.port) << "\"" << c.text << "\"";
    }
}

// Lines are dropped by their prefix, then blank lines around the remainder are trimmed. If nothing
// would remain, the output is returned whole.
TEST(SetupSelectionTests, SummarizedPlanDropsDownloadLinesButNeverEverything) {
    struct Case {
        std::string output;
        std::string shown;
    };
    // All three lines match a dropped prefix, so this text reaches the fallback and must come back
    // unchanged.
    const std::string onlyDownloads =
        "==> Downloading https://ghcr.io/nginx\n==> Fetching downloads for nginx\nAlready downloaded: /cache/nginx";
    // The first row also loses the blank lines at both ends. The second drops lines from the
    // middle and the end while the two spaces before nginx stay, so kept lines are not trimmed one
    // by one.
    for (const Case& c : std::vector<Case>{
             {"==> Downloading https://ghcr.io/x\n\n==> Would install 2 formulae:\nnginx php\n\n",
              "==> Would install 2 formulae:\nnginx php"},
             {"==> Would install 1 formula:\n==> Fetching downloads for nginx\n  nginx\nAlready downloaded: /c/n",
              "==> Would install 1 formula:\n  nginx"},
             // The prefixes are case-sensitive and include their trailing space.
             {"==> downloading x\n==> Downloading\nAlready downloaded:x",
              "==> downloading x\n==> Downloading\nAlready downloaded:x"},
             {onlyDownloads, onlyDownloads},
             {"", ""}}) {
        EXPECT_EQ(summarizedPlan(c.output), c.shown) << c.output;
    }
}

// Servers that Services can start are joined into one sentence, and the others get a sentence each
// after it. Two PHP versions produce a single PHP-FPM, and Apache and Composer add nothing.
TEST(SetupSelectionTests, CompletionSaysWhereEachInstalledServerStarts) {
    struct Case {
        std::vector<std::pair<Component, std::string>> installed;
        std::string hint;
    };
    for (const Case& c : std::vector<Case>{
             {{{Component::nginx, "nginx"}, {Component::php, "php@8.4"}, {Component::mysql, "mysql"}},
              "Open Services to start Nginx, PHP-FPM, or MySQL."},
             {{{Component::nginx, "nginx"}, {Component::php, "php"}, {Component::postgresql, "postgresql@15"}},
              "Open Services to start Nginx or PHP-FPM. Start PostgreSQL from a site’s Database sheet."},
             {{{Component::php, "php@8.3"}, {Component::php, "php@8.4"}}, "Open Services to start PHP-FPM."},
             {{{Component::postgresql, "postgresql@15"}, {Component::mariadb, "mariadb"}},
              "Start PostgreSQL from a site’s Database sheet. Start MariaDB from a terminal with brew services "
              "start mariadb."},
             {{{Component::mysql, "mysql@8.4"}}, "Open Services to start MySQL."},
             // Only exactly nginx, php or mysql, the last two with a major.minor, run as services here.
             {{{Component::php, "php@8"}, {Component::nginx, "nginx-full"}}, ""},
             {{{Component::apache, "httpd"}, {Component::percona, "percona-server"}},
              "Start Percona Server from a terminal with brew services start percona-server."},
             {{{Component::composer, "composer"}}, ""},
             {{}, ""}}) {
        // Just the component and formula are filled in, so the hint has to be built from those two
        // fields.
        std::vector<Installation> installed;
        for (const auto& [component, formula] : c.installed) {
            installed.push_back({.component = component, .formula = formula});
        }
        EXPECT_EQ(completionStartHint(installed), c.hint);
    }
}

} // namespace
} // namespace fenmarl::testing
