// The resolver stand-in against the system resolver itself, inside the private namespaces of the
// root stage: the hosts file written here is the namespace's own copy of /etc/hosts, and DNS is out
// of reach, so every answer comes from that file. Each answer is checked for its exact form and
// against what getaddrinfo gives this process for each address family.

#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace fenmarl::testing {
namespace {

// The distinct addresses getaddrinfo gives for the name in one family, in its order.
std::vector<std::string> resolved(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0) {
        return addresses;
    }
    for (const addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(answer->ai_addr)->sin6_addr)
                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr);
        if (::inet_ntop(family, address, text, sizeof text) != nullptr &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    ::freeaddrinfo(answers);
    return addresses;
}

// The addresses of the answer's lines with this key, in order.
std::vector<std::string> linesOf(const std::string& answer, const std::string& key) {
    std::vector<std::string> addresses;
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key + ": ")) {
            addresses.push_back(line.substr(key.size() + 2));
        }
    }
    return addresses;
}

class DscacheutilRootTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !etcIsPrivateCopy()) {
            GTEST_SKIP() << "Runs as root inside the private namespaces of the root stage.";
        }
        writeFile("/etc/hosts", "127.0.0.1 localhost\n"
                                "127.0.0.1 one.test\n"
                                "127.0.0.1 canonical.test alias.test\n"
                                "10.0.0.5 two.test\n"
                                "127.0.0.1 two.test\n"
                                "10.0.0.5 two.test\n"
                                "::1 six.test\n"
                                "127.0.0.1 six.test\n"
                                "fd00::5 six.test\n"
                                "fd00::5 onlysix.test\n");
    }

    static ProgramOutput query(const std::string& host) {
        return runProgram(platformTool("dscacheutil"), {"-q", "host", "-a", "name", host});
    }
};

TEST_F(DscacheutilRootTests, HostsFileNamesAreAnsweredOneLinePerDistinctAddressIPv6First) {
    const struct {
        std::string host;
        std::string answer;
    } cases[] = {
        {"one.test", "name: one.test\nip_address: 127.0.0.1\n\n"},
        // The entry is named by the line's first name, as the resolver gives it.
        {"alias.test", "name: canonical.test\nip_address: 127.0.0.1\n\n"},
        // In the resolver's order: with loopback the only interface, the unreachable address goes last.
        {"two.test", "name: two.test\nip_address: 127.0.0.1\nip_address: 10.0.0.5\n\n"},
        {"six.test", "name: six.test\nipv6_address: ::1\nipv6_address: fd00::5\n\n"
                     "name: six.test\nip_address: 127.0.0.1\n\n"},
        {"onlysix.test", "name: onlysix.test\nipv6_address: fd00::5\n\n"},
    };
    for (const auto& item : cases) {
        const ProgramOutput result = query(item.host);
        EXPECT_EQ(result.status, 0) << item.host << ": " << result.err;
        EXPECT_EQ(result.out, item.answer) << item.host;
        EXPECT_EQ(linesOf(result.out, "ip_address"), resolved(item.host, AF_INET)) << item.host;
        EXPECT_EQ(linesOf(result.out, "ipv6_address"), resolved(item.host, AF_INET6)) << item.host;
    }
}

TEST_F(DscacheutilRootTests, ANameTheResolverDoesNotKnowPrintsNothingAndSucceeds) {
    for (const std::string host : {"ghost.test", "one.test.extra", "x"}) {
        ASSERT_TRUE(resolved(host, AF_INET).empty()) << host;
        const ProgramOutput result = query(host);
        EXPECT_EQ(result.status, 0) << host << ": " << result.err;
        EXPECT_EQ(result.out, "") << host;
        EXPECT_EQ(result.err, "") << host;
    }
}

TEST_F(DscacheutilRootTests, AChangedHostsFileIsReadAgainByTheNextQuery) {
    EXPECT_EQ(query("late.test").out, "");
    writeFile("/etc/hosts", "127.0.0.1 localhost\n192.168.7.7 late.test\n");
    EXPECT_EQ(query("late.test").out, "name: late.test\nip_address: 192.168.7.7\n\n");
}

} // namespace
} // namespace fenmarl::testing
