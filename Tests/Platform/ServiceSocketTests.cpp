// The fields of a service frame: what a helper reads from bytes any local process may send.

#include "Platform/ServiceSocket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenmarl {
namespace {

using namespace std::string_literals;

TEST(ServiceSocketFrames, FieldsRoundTripWhateverTheirBytes) {
    // An optional equals a plain vector only when it holds a value, so the empty list must come
    // back as an empty list rather than as a failure, and {""} must keep its single empty field.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"addHostname:authorization:reply:", "shop.test", std::string(32, '\0')},
        {"a", "", "\xff\x00\x01"s, std::string(300, 'x')},
    };
    for (const auto& fields : cases) {
        EXPECT_EQ(ServiceSocket::decode(ServiceSocket::encode(fields)), fields) << fields.size() << " fields";
    }
}

TEST(ServiceSocketFrames, APayloadWhoseLengthsDoNotAddUpHasNoFields) {
    const std::string one = ServiceSocket::encode({"shop.test"});
    const struct {
        const char* name;
        // The s suffix on the literals keeps embedded zero bytes: "\0\0\0"s is three bytes long,
        // where a plain literal would convert to an empty string and test nothing of a cut length.
        std::string payload;
    } cases[] = {
        {"a length cut short", "\0\0\0"s},
        {"a field cut short", one.substr(0, one.size() - 1)},
        {"a length past the end", "\0\0\0\x05"s + "four"},
        {"a huge length", "\xff\xff\xff\xff"s + "x"},
        {"trailing bytes after a field", one + "\0"s},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ServiceSocket::decode(c.payload).has_value()) << c.name;
    }
}

} // namespace
} // namespace fenmarl
