/*
 * These tests check how brew's JSON documents become Formula, BrewOutdated and BrewService values.
 * Fixture files cover full documents, and short inline texts cover sparse and broken ones. The
 * rule that runs through them is that an optional key may be missing or null and then reads as an
 * empty optional, while a missing required key or a value of the wrong type makes the conversion
 * throw. The last test goes one step further and derives a data directory from a formula's
 * service.
 */
#include "FenmarlCore/Homebrew/HomebrewJSON.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

// The folder comes from a macro set by the build, so the tests do not depend on the working
// directory. A file that is not JSON makes parse throw, which fails the calling test.
nlohmann::json fixture(const std::string& name) {
    return nlohmann::json::parse(testing::readFile(std::string(FENMARL_TEST_FIXTURES) + "/Homebrew/" + name));
}

TEST(HomebrewJSON, ReadsTheInstalledFormulaeDocument) {
    const auto response = fixture("installed.json").get<FormulaResponse>();
    // The lines below index into the list, so a wrong count has to end the test here.
    ASSERT_EQ(response.formulae.size(), 6u);

    const Formula& nginx = response.formulae[0];
    EXPECT_EQ(nginx.name, "nginx");
    EXPECT_EQ(nginx.tap, "homebrew/core");
    EXPECT_EQ(nginx.versions.stable, "1.27.4");
    EXPECT_EQ(nginx.installed, (std::vector<Formula::Keg>{{"1.27.4"}}));
    EXPECT_EQ(nginx.dependencies, (std::vector<std::string>{"openssl@3", "pcre2"}));
    // A key that is not in the document gives an empty optional, not an empty list or false, so
    // callers can tell "not stated" from "stated as none".
    EXPECT_EQ(nginx.build_dependencies, std::nullopt);
    EXPECT_EQ(nginx.disabled, std::nullopt);
    ASSERT_TRUE(nginx.service);
    EXPECT_EQ(nginx.service->working_dir, "/opt/homebrew");
    EXPECT_EQ(nginx.service->log_path, std::nullopt);

    const Formula& php = response.formulae[1];
    // Kegs keep the document's order, here with the older version first. Putting the newest first
    // is left to newestFirst.
    EXPECT_EQ(php.installed, (std::vector<Formula::Keg>{{"8.3.9"}, {"8.3.10"}}));
    EXPECT_EQ(php.linked_keg, "8.3.9");
    EXPECT_EQ(php.keg_only, true);
    EXPECT_EQ(php.service->error_log_path, "/opt/homebrew/var/log/php-fpm.log");

    EXPECT_EQ(response.formulae[4].name, "mysql-client");
    EXPECT_EQ(response.formulae[4].service, std::nullopt); // null reads as absent
}

TEST(HomebrewJSON, ReadsOutdatedFormulaeAndServiceRows) {
    const auto outdated = fixture("outdated.json").get<BrewOutdated>();
    ASSERT_EQ(outdated.formulae.size(), 3u);
    // The fields are given by position: name, installed versions, current version and pinned.
    // Reordering the struct's members would change what this compares.
    EXPECT_EQ(outdated.formulae[1], (BrewOutdated::Item{"php@8.3", {"8.3.9", "8.3.10"}, "8.3.11", true}));
    EXPECT_EQ(outdated.formulae[2].pinned, std::nullopt);

    const auto rows = fixture("services.json").get<std::vector<BrewService>>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (BrewService{"nginx", "homebrew.mxcl.nginx", true, true, true, 4242, 0, "started",
                           "/opt/homebrew/var/log/nginx/access.log", "/opt/homebrew/var/log/nginx/error.log"}));
    // The fields not named stay unset, so a service that is not running must leave them so and not
    // read as zero or false.
    EXPECT_EQ(rows[1], (BrewService{.name = "php@8.3", .status = "none"}));
}

TEST(HomebrewJSON, ReadsSparseDocuments) {
    EXPECT_TRUE(nlohmann::json::parse(R"({"formulae": []})").get<FormulaResponse>().formulae.empty());

    // Here the versions object is empty but present, as it must be, and the installed list and
    // service are present but empty. The text under "pinned" would be the wrong type for a flag,
    // yet it does no harm because a Formula does not read that key.
    const auto formula = nlohmann::json::parse(R"({"name": "php", "versions": {}, "installed": [],
        "service": {}, "pinned": "ignored"})")
                             .get<Formula>();
    EXPECT_EQ(formula.versions.stable, std::nullopt);
    EXPECT_EQ(formula.installed, std::vector<Formula::Keg>{});
    // An empty service object gives a service with nothing set, unlike a null or missing one,
    // which gives no service.
    EXPECT_EQ(formula.service, FormulaService{});

    const auto bare = nlohmann::json::parse(R"({"name": "php", "versions": {"stable": null}})").get<Formula>();
    EXPECT_EQ(bare.installed, std::nullopt);
    EXPECT_EQ(bare.service, std::nullopt);
}

TEST(HomebrewJSON, RefusesBrokenDocuments) {
    // Each text is well-formed JSON, so the exception comes from the conversion and not from the
    // parser. A single bad formula refuses the whole document; it is not skipped.
    const std::vector<std::pair<std::string, std::string>> responses = {
        {"empty object", R"({})"},
        {"formulae not a list", R"({"formulae": {}})"},
        {"formula without versions", R"({"formulae": [{"name": "php"}]})"},
        {"null name", R"({"formulae": [{"name": null, "versions": {}}]})"},
        {"numeric name", R"({"formulae": [{"name": 7, "versions": {}}]})"},
        {"run as a string", R"({"formulae": [{"name": "php", "versions": {}, "service": {"run": "php-fpm"}}]})"},
        {"run as an object", R"({"formulae": [{"name": "php", "versions": {}, "service": {"run": {"macos": []}}}]})"},
        {"run element not a string", R"({"formulae": [{"name": "php", "versions": {}, "service": {"run": [1]}}]})"},
        {"flag as a number", R"({"formulae": [{"name": "php", "versions": {}, "disabled": 0}]})"},
        {"keg without version", R"({"formulae": [{"name": "php", "versions": {}, "installed": [{}]}]})"},
        {"dependency not a string", R"({"formulae": [{"name": "php", "versions": {}, "dependencies": [null]}]})"},
    };
    for (const auto& [what, text] : responses) {
        EXPECT_ANY_THROW(nlohmann::json::parse(text).get<FormulaResponse>()) << what;
    }

    // The library's plain number conversion would turn 4.5 into 4 and wrap 18446744073709551615,
    // which is 2^64 - 1, to -1 in a signed 64-bit field. Refusing these rows therefore takes a
    // check beyond that conversion.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"not an array", R"({"name": "nginx"})"},
        {"row without name", R"([{"status": "none"}])"},
        {"pid as a string", R"([{"name": "nginx", "pid": "42"}])"},
        {"pid as a fraction", R"([{"name": "nginx", "pid": 4.5}])"},
        {"pid beyond 64 bits", R"([{"name": "nginx", "pid": 18446744073709551615}])"},
        {"running as a string", R"([{"name": "nginx", "running": "true"}])"},
    };
    for (const auto& [what, text] : rows) {
        EXPECT_ANY_THROW(nlohmann::json::parse(text).get<std::vector<BrewService>>()) << what;
    }

    // A current version is required, and a lone version string is not taken for a list of one.
    const std::vector<std::pair<std::string, std::string>> outdated = {
        {"without current version", R"({"formulae": [{"name": "php", "installed_versions": []}]})"},
        {"versions as a string", R"({"formulae": [{"name": "php", "installed_versions": "8.3",
            "current_version": "8.4"}]})"},
    };
    for (const auto& [what, text] : outdated) {
        EXPECT_ANY_THROW(nlohmann::json::parse(text).get<BrewOutdated>()) << what;
    }
}

TEST(HomebrewJSON, DataDirectoryComesFromTheServersOwnRunList) {
    struct Case {
        std::string name;
        std::optional<FormulaService> service;
        std::optional<std::string> expected;
    };
    // The option must suit the server: -D for PostgreSQL, --datadir for the MySQL family, either
    // joined by "=" or followed by its value. So postgres with --datadir=/x gives nothing, and -D
    // for nginx or node is ignored. In the mysql case the option is the first element, so the
    // search may not skip that one as the program's name.
    const std::vector<Case> cases = {
        {"postgresql@16", FormulaService{.run = {{"postgres", "-D", "/opt/homebrew/var/postgresql@16"}}},
         "/opt/homebrew/var/postgresql@16"},
        {"mysql", FormulaService{.run = {{"--datadir=/opt/homebrew/var/mysql"}}}, "/opt/homebrew/var/mysql"},
        {"percona-server", FormulaService{.run = {{"mysqld_safe", "--datadir", "/var/percona"}}}, "/var/percona"},
        {"postgresql", FormulaService{.run = {{"postgres", "--datadir=/x"}}}, std::nullopt},
        {"nginx", FormulaService{.run = {{"nginx", "-D", "/x"}}}, std::nullopt},
        {"mariadb", std::nullopt, std::nullopt},
        {"mariadb", FormulaService{}, std::nullopt},
        {"node", FormulaService{.run = {{"node", "-D", "/x"}}}, std::nullopt},
    };
    for (const Case& entry : cases) {
        Formula formula{.name = entry.name, .service = entry.service};
        EXPECT_EQ(formula.dataDirectory(), entry.expected) << entry.name;
    }
}

} // namespace
} // namespace fenmarl
