// The resolver stand-in's arguments and the form of its answer for address literals, which the
// resolver answers without consulting the hosts file or DNS. Names from a hosts file are answered in
// DscacheutilRootTests.cpp, inside a private copy of /etc.

#include "Support/HomebrewFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenmarl::testing {
namespace {

std::string dscacheutil() {
    return platformTool("dscacheutil");
}

TEST(DscacheutilTests, AnAddressLiteralIsAnsweredAsOneEntryOfItsFamily) {
    const struct {
        std::string host;
        std::string answer;
    } cases[] = {
        {"127.0.0.1", "name: 127.0.0.1\nip_address: 127.0.0.1\n\n"},
        {"10.0.0.5", "name: 10.0.0.5\nip_address: 10.0.0.5\n\n"},
        {"::1", "name: ::1\nipv6_address: ::1\n\n"},
        // The address is printed in its normal form, whatever form was asked.
        {"fd00:0:0::05", "name: fd00:0:0::05\nipv6_address: fd00::5\n\n"},
    };
    for (const auto& item : cases) {
        const ProgramOutput result = runProgram(dscacheutil(), {"-q", "host", "-a", "name", item.host});
        EXPECT_EQ(result.status, 0) << item.host << ": " << result.err;
        EXPECT_EQ(result.out, item.answer) << item.host;
        EXPECT_EQ(result.err, "") << item.host;
    }
}

TEST(DscacheutilTests, AnythingButAHostQueryByNameIsAUsageError) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-q", "host"},
        {"-q", "host", "-a", "name"},
        {"-q", "user", "-a", "name", "root"},
        {"-q", "host", "-a", "ip_address", "127.0.0.1"},
        {"-a", "name", "127.0.0.1", "-q", "host"},
        {"-q", "host", "-a", "name", "127.0.0.1", "extra"},
        {"-flushcache"},
        {"-q", "host", "-a", "name", ""},
    };
    for (const auto& arguments : cases) {
        const ProgramOutput result = runProgram(dscacheutil(), arguments);
        const std::string shown = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.status, 64) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_NE(result.err.find("Usage: dscacheutil -q host -a name HOSTNAME"), std::string::npos)
            << shown << ": " << result.err;
    }
}

} // namespace
} // namespace fenmarl::testing
