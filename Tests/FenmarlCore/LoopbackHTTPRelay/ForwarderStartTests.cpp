// The filing user a forwarder reads from launchd's variable before it relays anything.

#include "FenmarlCore/LoopbackHTTPRelay/ForwarderStart.hpp"

#include "Support/ErrorMessage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fenmarl {
namespace {

using testing::messageOf;

// Each text goes through filingUser, and both the id and the error sentence are compared, so a bad
// value has to throw instead of quietly becoming some default user.
TEST(ForwarderStart, TakesOnlyADecimalUserIdAsTheFilingUser) {
    const std::string refused =
        "launchd did not provide the user id of the account that filed this helper (LAUNCHD_FILED_BY_UID).";
    // 18446744073709551616 is 2 to the 64th: a parser that wrapped at 64 bits would read it as 0,
    // which is root.
    const struct {
        const char* value;
        std::optional<uid_t> id;
    } cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"4294967294", 4294967294U},
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"4294967295", std::nullopt}, // the kernel's "no user"
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"+1000", std::nullopt},
        {"01000", std::nullopt},
        {" 1000", std::nullopt},
        {"1000\n", std::nullopt},
        {"1000 ", std::nullopt},
        {"0x3e8", std::nullopt},
        {"root", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(not set)" : c.value);
        // Stays empty when filingUser throws, because the assignment in the lambda is then never
        // reached.
        std::optional<uid_t> id;
        const std::string message = messageOf([&] { id = ForwarderStart::filingUser(c.value); });
        EXPECT_EQ(id, c.id);
        // Tests whether an id is present, not its value, so the "0" row still expects no error.
        EXPECT_EQ(message, c.id ? "(no error)" : refused);
    }
}

} // namespace
} // namespace fenmarl
