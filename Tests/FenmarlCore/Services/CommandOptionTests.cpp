/*
 * Runs commandOption over a table of command lines and compares the value it finds, or its
 * absence, with the expected one. Each row gives a name, an optional second spelling and the
 * arguments; the rows are independent, so order does not matter.
 */
#include "FenmarlCore/Services/CommandOption.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

struct OptionCase {
    std::string name;
    std::optional<std::string> longName;
    std::vector<std::string> arguments;
    std::optional<std::string> expected;
};

TEST(CommandOption, ReadsTheFirstValueInEveryForm) {
    // A long name needs an exact match or an equals sign, so --datadirectory is no --datadir, and
    // "--datadir=" gives an empty value, not a missing one. A short name takes the rest as it
    // stands: "-p=/srv" gives "=/srv".
    const std::vector<OptionCase> cases = {
        {"-c", std::nullopt, {"php-fpm", "-c"}, std::nullopt},
        {"-c", std::nullopt, {"php-fpm", "-c", "-x"}, "-x"},
        {"--datadir", std::nullopt, {"mysqld", "--datadir", "/var/mysql"}, "/var/mysql"},
        {"--datadir", std::nullopt, {"mysqld", "--datadir=/var/mysql"}, "/var/mysql"},
        {"--datadir", std::nullopt, {"mysqld", "--datadir="}, ""},
        {"--datadir", std::nullopt, {"mysqld", "--datadirectory=/x", "--datadirx"}, std::nullopt},
        {"-c", "--php-ini", {"php", "--php-ini=/etc/php.ini"}, "/etc/php.ini"},
        {"-c", "--php-ini", {"php", "--php-ini", "/etc/php.ini"}, "/etc/php.ini"},
        {"-c", "--php-ini", {"php", "-c/etc/php.ini"}, "/etc/php.ini"},
        {"-D", std::nullopt, {"postgres", "-D/var/postgres"}, "/var/postgres"},
        {"-D", std::nullopt, {"postgres", "-D", "/var/postgres"}, "/var/postgres"},
        {"-p", std::nullopt, {"nginx", "-p=/srv"}, "=/srv"},
        {"-p", std::nullopt, {"nginx", "-p", "/a", "-p", "/b"}, "/a"},
        {"--datadir", std::nullopt, {"--datadir=/a", "--datadir", "/b"}, "/a"},
        {"-c", std::nullopt, {}, std::nullopt},
    };
    for (const auto& entry : cases) {
        std::string arguments;
        for (const auto& argument : entry.arguments) {
            // Brackets keep empty arguments and blanks visible in a failure.
            arguments += " [" + argument + "]";
        }
        EXPECT_EQ(commandOption(entry.name, entry.longName, entry.arguments), entry.expected)
            << entry.name << " in" << arguments;
    }
}

} // namespace
} // namespace fenmarl
