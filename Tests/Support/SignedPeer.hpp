#pragma once

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fenmarl::testing {

// The path of one build of the signed-peer child (Tests/Support/Children/signed-peer.cpp):
// "signed-peer", "signed-peer-other-team", "signed-peer-unstamped", ...
std::string signedPeerProgram(const std::string& name);

// What `program team` prints: the team its own signature yields, or "none".
std::string ownTeamOf(const std::string& program);

// A listening Unix stream socket in a temporary folder, for the peers of one test.
class PeerListener {
public:
    PeerListener();
    const std::string& path() const { return path_; }
    // Lets every local account connect (the folder and the socket open to all).
    void openToEveryone() const;
    // The next connection; throws std::runtime_error when none arrives within `timeout`.
    OwnedDescriptor accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    TemporaryDirectory folder_;
    std::string path_;
    OwnedDescriptor socket_;
};

// A signed-peer program connected to `listener` ("connect" or "grant CREDENTIALS"), with the server's end
// of its connection. The program ends when the connection is closed or the fixture ends. A
// `launcher` (such as setpriv and its options, up to "--") runs it as another account.
class ConnectedPeer {
public:
    ConnectedPeer(const std::string& program, PeerListener& listener,
                  const std::vector<std::string>& mode = {"connect"}, const std::vector<std::string>& launcher = {});
    int connection() const { return connection_.get(); }
    pid_t pid() const { return process_->pid(); }
    // Reads exactly `size` bytes from the connection; throws std::runtime_error when they do not come.
    std::string read(std::size_t size);

private:
    TemporaryDirectory output_;
    std::unique_ptr<ServerProcess> process_;
    OwnedDescriptor connection_;
};

} // namespace fenmarl::testing
