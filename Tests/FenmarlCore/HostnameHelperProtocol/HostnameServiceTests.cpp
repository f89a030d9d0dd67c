// The hosts-file helper's request and reply as both ends read them from a frame's fields.

#include "FenmarlCore/HostnameHelperProtocol/HostnameService.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

// The grant is 32 unprintable bytes, so the round trip also shows that it is carried as raw bytes
// and not as text.
TEST(HostnameServiceMessages, ARequestReadsBackAsTheCallItCarries) {
    auto fields = HostnameService::request({"shop.test", std::string(32, '\x07')});
    const auto call = HostnameService::parseRequest(fields);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->hostname, "shop.test");
    EXPECT_EQ(call->authorization, std::string(32, '\x07'));
}

TEST(HostnameServiceMessages, AnotherMethodOrShapeIsNoRequest) {
    // No fields, one too few, one too many, another method, and the right count with the method in
    // the wrong place.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {HostnameService::addHostnameMethod, "shop.test"},
        {HostnameService::addHostnameMethod, "shop.test", "grant", "extra"},
        {"removeHostname:authorization:reply:", "shop.test", "grant"},
        {"shop.test", HostnameService::addHostnameMethod, "grant"},
    };
    for (auto fields : cases) {
        EXPECT_FALSE(HostnameService::parseRequest(fields).has_value()) << fields.size() << " fields";
    }
}

TEST(HostnameServiceMessages, AReplyCarriesNothingOnSuccessAndTheSentenceOtherwise) {
    // Two optionals are nested: the outer one says whether the fields were a reply at all, the
    // inner one holds the failure sentence and is empty on success.
    const auto success = HostnameService::parseReply(HostnameService::reply(std::nullopt));
    ASSERT_TRUE(success.has_value());
    EXPECT_FALSE(success->has_value());
    const auto failure = HostnameService::parseReply(HostnameService::reply("Invalid .test hostname."));
    // Both levels must be present before the double dereference below.
    ASSERT_TRUE(failure.has_value() && failure->has_value());
    EXPECT_EQ(**failure, "Invalid .test hostname.");
    EXPECT_FALSE(HostnameService::parseReply({"one", "two"}).has_value());
}

} // namespace
} // namespace fenmarl
