#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::testing {

// Tests that bind fixed loopback ports or socket paths (the TLS listener's 8443; a keg's defaults
// 8080, 9000, 5432 and /tmp/.s.PGSQL.5432) run in a network and a /tmp of their own: ctest starts
// their executables through Support/run-in-private-network, so such a test never meets another test,
// a copy of the application running on this machine, or anything else listening there.

// Why this test process has no network of its own: the wrapper's sentence when the kernel refused it
// one (a test that needs fixed ports skips with it); nothing when it has one, or runs outside ctest.
std::optional<std::string> privateNetworkRefusal();

// A sentence naming the first of `ports` that cannot be bound on 127.0.0.1 because something holds it;
// nothing when every one is free. Asks the kernel at once and never waits for a port to be let go.
std::optional<std::string> heldLoopbackPort(const std::vector<int>& ports);

} // namespace fenmarl::testing

// For the body of a test that binds the fixed ports given: skips it where no network of its own can be
// had, and fails it at once, with a sentence, when one of the ports is already held.
#define FENMARL_REQUIRE_FIXED_PORTS(...)                                                                               \
    do {                                                                                                               \
        if (const auto refusal = ::fenmarl::testing::privateNetworkRefusal()) {                                        \
            GTEST_SKIP() << *refusal;                                                                                  \
        }                                                                                                              \
        if (const auto held = ::fenmarl::testing::heldLoopbackPort({__VA_ARGS__})) {                                   \
            FAIL() << *held;                                                                                           \
        }                                                                                                              \
    } while (false)
