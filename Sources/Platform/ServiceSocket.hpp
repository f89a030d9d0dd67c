#pragma once

#include "Platform/PeerAccount.hpp"
#include "Platform/PeerProcess.hpp"
#include "Platform/RootEndpoint.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// A root helper's named service: a Unix stream socket named after the service in the helpers' run
// folder. Every message is one frame: a 4-byte big-endian length, then that many bytes of fields,
// each a 4-byte big-endian length and its bytes. A connection carries three at most:
//  1. the helper, once it has admitted the connecting process, sends a frame holding one field: a
//     fresh nonce of `nonceSize` random bytes;
//  2. the client sends its request, the nonce as its first field and the method as its second;
//  3. the helper sends the reply, if any.
// The nonce ties the request to the process the helper examined: bytes written before that
// examination (say, by an unsigned program that then executes a signed one) cannot carry it. The
// helper also takes the request only from the connecting process itself (each byte's sender as the
// kernel records it) and examines that process again before it acts on the request.
// In place of the nonce or of the reply the helper may send a refusal: a frame of two fields, an
// empty one and the sentence that tells the caller why its request is not served.
struct ServiceSocket {
    // Larger frames are refused unread: no request of ours comes near it.
    static constexpr std::size_t maxFrameSize = 4096;
    static constexpr std::size_t nonceSize = 16;
    // A connection whose request has not arrived in full by then is closed without a reply.
    static constexpr std::chrono::milliseconds readDeadline{5000};
    // Connections served at once. Room for a burst of idle connections, so that a real request
    // arriving meanwhile is still read and answered instead of waiting for the idle ones to reach
    // their deadline. Once they are all taken, a new connection of root or of an account within its
    // share takes the place of a silent one of the account holding most; any other is refused as soon
    // as it is accepted.
    static constexpr std::size_t maxConnections = 128;
    // Connections one account (as `AccountOfPeer` names it: its subordinate ids and user namespaces
    // are that account) holds at once; one beyond them is refused as soon as it is accepted, so one
    // account never holds more than a sixteenth of the total and every other account still gets in.
    // Root, whose daemons call each other, has only the total cap.
    static constexpr std::size_t maxConnectionsPerUser = 8;

    // The refusals of a connection over either cap.
    static constexpr const char* accountBusy =
        "Too many requests from this account are waiting. Try again in a moment.";
    static constexpr const char* serviceBusy = "Too many requests are waiting. Try again in a moment.";

    // "<runDirectory>/<service>".
    static std::string path(const std::string& runDirectory, std::string_view service);

    // The payload of a frame holding `fields`, and the fields of a payload (none when a length runs
    // past the end).
    static std::string encode(const std::vector<std::string>& fields);
    static std::optional<std::vector<std::string>> decode(std::string_view payload);

    // The fields of a refusal saying `sentence`, and the sentence of fields that are one (none otherwise).
    static std::vector<std::string> refusal(std::string sentence);
    static std::optional<std::string> refusalSentence(const std::vector<std::string>& fields);
};

// The outcome of one call as the client sees it.
struct ServiceCall {
    enum class Status {
        replied,   // `fields` holds the reply
        untrusted, // the socket or the peer failed `trust`; nothing was sent
        closed,    // the helper ended the connection without a reply (a refused peer sees this)
        refused,   // the helper refused the request; `fields` holds its one sentence
        timedOut,  // no reply within the caller's limit
        failed,    // the socket could not be reached or written
    };
    Status status = Status::failed;
    RootEndpointTrust trust = RootEndpointTrust::trusted;
    std::vector<std::string> fields;
};

// Sends one request to the service at `socketPath` and waits at most `limit`, connecting and the
// nonce included, for its reply. Before it sends anything it checks the socket with
// `checkRootSocket` and the connected peer with `checkRootPeer`, then reads the nonce and sends it
// ahead of `request`. `request` is wiped on every way out, together with every buffer that held it,
// so a secret field leaves no copy behind.
ServiceCall callService(const std::string& socketPath, std::vector<std::string>& request,
                        std::chrono::milliseconds limit);

// The listening end, run by root. Connections are served on threads of their own, at most
// `ServiceSocket::maxConnections` at a time and `ServiceSocket::maxConnectionsPerUser` of one account;
// a connection over its account's share, or over the total when no silent connection can give way
// to it, is refused by the accepting thread and costs no thread.
class ServiceListener {
public:
    // Whether to serve the kernel-verified peer of a new connection; a refused one is closed unread.
    // Asked twice per connection, before the nonce is sent and again once the request has been read
    // (the peer must also still be alive then), so it must have no side effects. May run on several
    // threads at once.
    using Admission = std::function<bool(const PeerProcess&)>;
    // The reply to one decoded request from `peer` (its fields after the nonce), or none to close the
    // connection without one (a request it cannot read); a `ServiceSocket::refusal` reaches the
    // client as one. The handler may wipe secret fields; after it
    // returns every buffer that held the request is wiped. May run on several threads at once.
    using Handler = std::function<std::optional<std::vector<std::string>>(const PeerProcess& peer,
                                                                          std::vector<std::string>& request)>;

    // Creates the run folder when missing (root-owned, 0755), requires it to be a root-owned folder
    // reached without a link and writable by no one else, replaces a stale socket of the service and
    // listens, the socket open to every local user (who the peer is, is the admission's to decide).
    // Peers are counted by the account `accounts` names. Nullopt with `error` set to the errno of the
    // failed step (EPERM for a folder that is not fit).
    static std::optional<ServiceListener> open(const std::string& runDirectory, std::string_view service,
                                               AccountOfPeer accounts, int& error);

    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;
    ServiceListener(ServiceListener&& other) noexcept;
    ServiceListener& operator=(ServiceListener&&) = delete;

    const std::string& path() const { return path_; }

    // Accepts and serves connections until `stop` is called (from any thread), then waits for the
    // connections being served. The caller's thread does the accepting.
    void serve(const Admission& admit, const Handler& handle);
    void stop();

private:
    ServiceListener(int listener, int wakeUp, std::string path, AccountOfPeer accounts)
        : listener_(listener), wakeUp_(wakeUp), path_(std::move(path)), accounts_(std::move(accounts)) {}

    int listener_ = -1;
    int wakeUp_ = -1; // an eventfd written by `stop`
    std::string path_;
    AccountOfPeer accounts_;
};

} // namespace fenmarl
