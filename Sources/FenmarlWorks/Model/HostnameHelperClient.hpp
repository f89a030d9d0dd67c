#pragma once

#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"

#include <chrono>
#include <functional>
#include <string_view>

namespace fenmarl {

// The application's side of the hosts-file helper's one request: maps a site's `.test` hostname to
// 127.0.0.1 in the system hosts file. Keeps nothing between calls; every call obtains its own
// administrator grant and uses a connection of its own for exactly one request.
struct HostnameHelperClient {
    // From sending the request to giving up; there is no retry.
    static constexpr std::chrono::milliseconds replyLimit{10'000};

    // Returns once the helper confirmed the mapping; throws the sentence to show otherwise:
    // - "Enable the signed hostname helper in macOS before adding the entry." unless `helperReady`
    //   (the hosts-file helper's registration reads ready) holds and this copy carries a signing
    //   team; nothing is asked and nothing is connected then;
    // - the authorization's own sentences, unchanged (e.g. "Hostname authorization was canceled.");
    // - "The hostname helper connection closed. Check the hostname before retrying." when the helper
    //   is not there, is not root's, refuses the connection or ends it without a reply;
    // - "The hostname helper did not expose its hostname service." for a reply it cannot read;
    // - the helper's reply sentence;
    // - "The hostname helper did not confirm the edit. Check the hostname before retrying." when no
    //   reply came within `limit`.
    // Blocks while the user answers `confirmation` and while the helper works: never call it on the
    // GUI thread. The grant's bytes are wiped once sent and the grant ends when the call returns.
    static void add(std::string_view hostname, const std::function<bool()>& helperReady,
                    AdministratorConfirmation& confirmation, const PlatformPaths& paths,
                    std::chrono::milliseconds limit = replyLimit);
};

} // namespace fenmarl
