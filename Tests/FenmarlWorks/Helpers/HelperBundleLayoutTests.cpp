// The bundle the build assembles, read where the registry looks: each helper's executable stamped with
// its identifier, and each property list naming that identifier and what launchd must give the helper.

#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "Platform/CodeIdentity.hpp"
#include "Platform/PropertyList.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fenmarl {
namespace {

// Built from a path fixed at compile time, so the tests need the bundle already assembled in that
// build directory; without it the first open fails.
const std::string builtBundle = std::string(FENMARL_BUILD_DIR) + "/Kestrow.app";

// Folds two cases into one null: the key is absent, or its value is not a string. Callers
// therefore assert on the pointer before they dereference it.
const std::string* text(const PropertyList& list, std::string_view key) {
    const PropertyList* value = list.find(key);
    return value != nullptr ? value->string() : nullptr;
}

TEST(HelperBundleLayout, EachHelperLiesWhereTheRegistryLooksWithItsIdentifier) {
    for (const auto daemon : {BundledDaemon::hostname, BundledDaemon::http, BundledDaemon::https}) {
        const std::string identifier = entryOf(daemon).identifier;
        SCOPED_TRACE(identifier);
        const int fd = ::open(executableFile(daemon, builtBundle).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "the build puts the helper into Contents/MacOS";
        // The signature is read and the descriptor closed before the result is asserted, because a
        // failing ASSERT returns from the test at once and would leave the descriptor open.
        const auto signature = readCodeSignature(fd);
        ::close(fd);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->identifier, identifier);

        const auto list = readPropertyList(testing::readFile(plistFile(daemon, builtBundle)));
        ASSERT_TRUE(list);
        // ASSERT rather than EXPECT, since the comparisons below dereference both pointers.
        ASSERT_TRUE(text(*list, "Label") && text(*list, "BundleProgram"));
        EXPECT_EQ(*text(*list, "Label"), identifier);
        EXPECT_EQ(*text(*list, "BundleProgram"), std::string("Contents/MacOS/") + entryOf(daemon).executable);
    }
}

TEST(HelperBundleLayout, EachForwarderRunsAsWwwWithOneHTTPSocketOnItsLoopbackPort) {
    const struct {
        BundledDaemon daemon;
        // Kept as text because the property list value is compared as a string; an integer 80
        // there would make text() return null and fail the test.
        const char* port;
    } cases[] = {{BundledDaemon::http, "80"}, {BundledDaemon::https, "443"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(entryOf(c.daemon).identifier);
        const auto list = readPropertyList(testing::readFile(plistFile(c.daemon, builtBundle)));
        ASSERT_TRUE(list);
        ASSERT_TRUE(text(*list, "UserName"));
        EXPECT_EQ(*text(*list, "UserName"), "_www");
        const PropertyList* sockets = list->find("Sockets");
        ASSERT_TRUE(sockets && sockets->dictionary());
        // Exactly one socket is required before front() is used, which would be undefined on an
        // empty dictionary.
        ASSERT_EQ(sockets->dictionary()->size(), 1u);
        EXPECT_EQ(sockets->dictionary()->front().key, "HTTP");
        const PropertyList& socket = sockets->dictionary()->front().value;
        ASSERT_TRUE(text(socket, "SockNodeName") && text(socket, "SockServiceName") && text(socket, "SockFamily"));
        EXPECT_EQ(*text(socket, "SockNodeName"), "127.0.0.1");
        EXPECT_EQ(*text(socket, "SockServiceName"), c.port);
        EXPECT_EQ(*text(socket, "SockFamily"), "IPv4");
        // The type may be left out, as launchd then defaults to a stream socket; when it is given
        // as a string it has to say so.
        EXPECT_TRUE(!text(socket, "SockType") || *text(socket, "SockType") == "stream");
    }
}

} // namespace
} // namespace fenmarl
