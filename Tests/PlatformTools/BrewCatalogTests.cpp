// What brew offers of a table marked "machine": formulae kept or left out by what programs print here
// when brew answers, with stand-in programs (scripts) printing chosen version lines, and the offer
// following the machine as programs come, change and go.

#include "Support/HomebrewFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

using nlohmann::json;

class BrewCatalogTests : public ::testing::Test {
protected:
    // A program that prints `line` and exits with `status`.
    std::string program(const std::string& name, const std::string& line, int status = 0) {
        return writeExecutable(folder.path() + "/" + name,
                               "#!/bin/sh\necho '" + line + "' >&2\nexit " + std::to_string(status) + "\n");
    }
    static json formula(const std::string& name, const std::string& server, const std::string& product,
                        json extra = json::object()) {
        json entry{{"name", name},
                   {"versions", {{"stable", "99.9"}}},
                   {"keg", {{"links", {{"bin/server", server}}},
                            {"version", {{"command", {server, "--version"}}, {"product", product}}}}}};
        entry.update(extra);
        return entry;
    }
    // brew's answers on the marked table, asked for each entry's name; the formulae offered by name.
    std::map<std::string, json> built(const json& formulae) {
        homebrew.writeFormulaTable(json{{"machine", true}, {"formulae", formulae}}.dump());
        std::map<std::string, json> kept;
        for (const auto& entry : formulae) {
            const ProgramOutput info = homebrew.brew({"info", "--json=v2", "--formula", entry.at("name")});
            if (info.status != 0) {
                EXPECT_NE(info.err.find("No available formula"), std::string::npos) << info.err;
                continue;
            }
            const json answer = json::parse(info.out);
            for (const auto& offered : answer.at("formulae")) {
                kept[offered.at("name")] = offered;
            }
        }
        return kept;
    }
    std::optional<std::string> offeredVersion(const std::string& name) {
        const ProgramOutput info = homebrew.brew({"info", "--json=v2", "--formula", name});
        if (info.status != 0) {
            return std::nullopt;
        }
        return json::parse(info.out).at("formulae").at(0).at("versions").at("stable").get<std::string>();
    }

    TemporaryDirectory folder;
    TemporaryDirectory root;
    HomebrewFixture homebrew{root.path()};
};

TEST_F(BrewCatalogTests, KeepsWhatRunsHereUnderThePrintedVersionAndNothingThatWouldLie) {
    const std::string nginx = program("nginx", "nginx version: nginx/1.22.1");
    const std::string mariadbd = program("mariadbd", "/usr/sbin/mariadbd  Ver 10.11.19-MariaDB-0+deb12u1 for debian");
    const std::string postgres = program("postgres", "postgres (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)");
    const std::string broken = program("broken", "PHP 8.2.36 (cli)", 1);
    const std::string silent = program("silent", "PHP (cli)");
    const std::map<std::string, json> kept = built(json::array({
        formula("nginx", nginx, "nginx", {{"revision", 2}}),
        // A MySQL formula whose server is MariaDB's is no MySQL.
        formula("mysql", mariadbd, "MySQL"),
        formula("mariadb", mariadbd, "MariaDB", {{"versioned_formulae", {"mariadb@11.4", "mariadb@10.11"}}}),
        // The version in a name must be the one that runs, and the plain name already offers it.
        formula("mariadb@11.4", mariadbd, "MariaDB"),
        formula("mariadb@10.11", mariadbd, "MariaDB"),
        // A program this machine lacks; its old name goes to the version it has.
        formula("postgresql@14", folder.path() + "/absent", "PostgreSQL",
                {{"oldnames", {"postgresql"}}, {"versioned_formulae", {"postgresql@15"}}}),
        formula("postgresql@15", postgres, "PostgreSQL", {{"versioned_formulae", {"postgresql@14"}}}),
        // A program that fails or prints no version, and a package Debian does not have.
        formula("php", broken, "PHP"),
        formula("php@8.2", silent, "PHP"),
        {{"name", "composer"}, {"keg", {{"version", {{"package", "no-such-package-of-this-machine"}}}}}},
        // An entry that names no source of its version.
        {{"name", "httpd"}, {"versions", {{"stable", "2.4.63"}}}},
    }));

    std::vector<std::string> names;
    for (const auto& [name, entry] : kept) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"mariadb", "nginx", "postgresql@15"}));
    EXPECT_EQ(kept.at("nginx").at("versions").at("stable"), "1.22.1");
    EXPECT_EQ(kept.at("nginx").at("revision"), 0) << "the version read is the whole version";
    EXPECT_EQ(kept.at("mariadb").at("versions").at("stable"), "10.11.19");
    EXPECT_EQ(kept.at("mariadb").at("versioned_formulae"), json::array());
    EXPECT_EQ(kept.at("postgresql@15").at("versions").at("stable"), "15.18");
    EXPECT_EQ(kept.at("postgresql@15").at("oldnames"), json::array({"postgresql"}));
    EXPECT_EQ(kept.at("postgresql@15").at("versioned_formulae"), json::array());
}

TEST_F(BrewCatalogTests, AVersionedFormulaOfAnotherProgramStaysBesideThePlainOne) {
    const std::string php84 = program("php8.4", "PHP 8.4.11 (cli)");
    const std::string php82 = program("php8.2", "PHP 8.2.36 (cli)");
    const std::map<std::string, json> kept = built(json::array({
        formula("php", php84, "PHP", {{"versioned_formulae", {"php@8.2", "php@8.1"}}}),
        formula("php@8.2", php82, "PHP"),
        formula("php@8.1", folder.path() + "/php8.1", "PHP"),
    }));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.at("php").at("versions").at("stable"), "8.4.11");
    EXPECT_EQ(kept.at("php").at("versioned_formulae"), json::array({"php@8.2"}));
    EXPECT_EQ(kept.at("php@8.2").at("versions").at("stable"), "8.2.36");
}

// A program installed after the table was laid out is offered at the next command, under the version
// it prints then; one upgraded is offered under its new version, and one removed is offered no more.
TEST_F(BrewCatalogTests, TheOfferFollowsTheMachineFromOneCommandToTheNext) {
    const std::string server = folder.path() + "/httpd";
    homebrew.writeFormulaTable(json{{"machine", true}, {"formulae", json::array({formula("httpd", server, "Apache")})}}.dump());
    EXPECT_EQ(offeredVersion("httpd"), std::nullopt) << "its program is not here yet";

    program("httpd", "Server version: Apache/2.4.62 (Debian)");
    EXPECT_EQ(offeredVersion("httpd"), "2.4.62");
    EXPECT_EQ(offeredVersion("httpd"), "2.4.62") << "asked again with nothing changed";

    program("httpd", "Server version: Apache/2.4.63 (Debian)");
    EXPECT_EQ(offeredVersion("httpd"), "2.4.63");

    ASSERT_EQ(::unlink(server.c_str()), 0);
    EXPECT_EQ(offeredVersion("httpd"), std::nullopt);
}

} // namespace
} // namespace fenmarl::testing
