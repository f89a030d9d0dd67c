#include "AuthorizationService.hpp"

#include "Platform/Authorization.hpp"
#include "Platform/AuthorizationProtocol.hpp"
#include "Platform/ServiceSocket.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fenmarl::authorization {
namespace {

void wipe(std::string& text) {
    wipeBytes(text.data(), text.size());
    text.clear();
}

void logLine(const std::string& sentence) {
    const std::string line = "authorizationd: " + sentence + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// The requesting process as the kernel named it, with its start time read while it still lives.
std::optional<GrantHolder> holderOf(const PeerProcess& peer) {
    const int folder = peer.openProcFolder();
    if (folder < 0) {
        return std::nullopt;
    }
    const auto startTime = processStartTime(folder);
    ::close(folder);
    if (!startTime || !peer.alive()) {
        return std::nullopt;
    }
    return GrantHolder{peer.pid(), *startTime, peer.uid()};
}

template <typename Number> std::optional<Number> decimal(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> answer(const char* word) {
    return {word};
}

// Even a request that waited its longest for its turn is answered within the client's wait, its
// check given ten seconds.
static_assert(AuthorizationService::longestWaitForTurn + FailureBackoff::longestDelay + std::chrono::seconds(10) <=
              AuthorizationProtocol::grantLimit);

} // namespace

AuthorizationService::AuthorizationService(std::string administratorsGroup, AccountOfPeer accounts,
                                           GrantStore::Clock clock, Pause pause, Check check)
    : administratorsGroup_(std::move(administratorsGroup)), accounts_(std::move(accounts)), clock_(clock),
      store_(clock), pause_(std::move(pause)), check_(std::move(check)), backoff_(std::move(clock)) {}

std::optional<std::vector<std::string>> AuthorizationService::handle(const PeerProcess& peer,
                                                                     std::vector<std::string>& request) {
    if (request.empty()) {
        return std::nullopt;
    }
    if (request.front() == AuthorizationProtocol::grant) {
        auto reply = peer.uid() != 0 ? grant(peer, request) : std::nullopt;
        for (auto& field : request) {
            wipe(field);
        }
        return reply;
    }
    if (request.front() == AuthorizationProtocol::consume && peer.uid() == 0) {
        return consume(request);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> AuthorizationService::grant(const PeerProcess& peer,
                                                                    std::vector<std::string>& request) {
    // A decline's wait counts from here, before anything is looked up or checked.
    const auto arrived = clock_();
    if (request.size() != 3 + rightFieldCount) {
        return std::nullopt;
    }
    // The right is read before the password is checked: a grant is never made for a right that
    // cannot be named exactly.
    const auto right = rightFromFields(std::span(request).subspan(3));
    if (!right) {
        return std::nullopt;
    }
    const auto holder = holderOf(peer);
    if (!holder) {
        return std::nullopt;
    }
    const std::string account = request[1];
    const std::string requester = "process " + std::to_string(holder->pid) + " of uid " + std::to_string(holder->uid);
    const Verdict verdict = verified(accounts_.ofProcess(peer).uid, account, request[2], arrived);
    if (verdict == Verdict::refused) {
        logLine("turned away " + requester + ": earlier checks of the same account were still under way.");
        return ServiceSocket::refusal(checksUnderWay);
    }
    if (verdict == Verdict::declined || !peer.alive()) {
        // The name typed is not logged: a password typed into the wrong field must never reach a log.
        logLine("declined administrator authorization for " + requester + ".");
        return answer(AuthorizationProtocol::declined);
    }
    auto handle = store_.grant(*holder, *right);
    if (!handle) {
        logLine("could not make a handle for " + requester + ": " + std::strerror(errno));
        return std::nullopt;
    }
    logLine("granted administrator authorization as \"" + account + "\" to " + requester + " for " + describe(*right) +
            ".");
    std::vector<std::string> reply{AuthorizationProtocol::granted,
                                   std::string(reinterpret_cast<const char*>(handle->data()), handle->size())};
    wipeBytes(handle->data(), handle->size());
    return reply;
}

AuthorizationService::Verdict AuthorizationService::verified(uid_t caller, const std::string& account,
                                                             const std::string& password,
                                                             std::chrono::steady_clock::time_point arrived) {
    const BackoffKey key{caller, account};
    std::unique_lock lock(backoffLock_);
    const bool first = backoff_.begin(key);
    if (!first && !checkEnded_.wait_until(lock, std::chrono::steady_clock::now() + longestWaitForTurn,
                                          [&] { return backoff_.begin(key); })) {
        return Verdict::refused;
    }
    lock.unlock();
    // Every decline waits its back-off from the request's arrival, whatever the check takes: a
    // decline tells nothing of which answer declined it. One that waited for an earlier check of
    // the pair counts from its turn instead, so that waiting in line never shortens a back-off.
    const auto from = first ? arrived : clock_();
    const bool granted = check_(account, password, administratorsGroup_);
    lock.lock();
    if (granted) {
        backoff_.succeeded(key);
    } else {
        const auto delay = backoff_.failed(key);
        lock.unlock();
        pause_(from, delay);
        lock.lock();
    }
    backoff_.end(key);
    lock.unlock();
    checkEnded_.notify_all();
    return granted ? Verdict::granted : Verdict::declined;
}

std::optional<std::vector<std::string>> AuthorizationService::consume(const std::vector<std::string>& request) {
    if (request.size() != 5 + rightFieldCount || request[1].size() != authorizationExternalFormSize) {
        return std::nullopt;
    }
    const auto right = rightFromFields(std::span(request).subspan(5));
    if (!right) {
        return std::nullopt;
    }
    const auto pid = decimal<pid_t>(request[2]);
    const auto startTime = decimal<std::uint64_t>(request[3]);
    const auto uid = decimal<uid_t>(request[4]);
    if (!pid || *pid <= 0 || !startTime || !uid) {
        return std::nullopt;
    }
    AuthorizationExternalForm handle{};
    std::memcpy(handle.data(), request[1].data(), handle.size());
    const Consumption outcome = store_.consume(handle, GrantHolder{*pid, *startTime, *uid}, *right);
    wipeBytes(handle.data(), handle.size());
    switch (outcome) {
    case Consumption::granted:
        return answer(AuthorizationProtocol::granted);
    case Consumption::unknown:
        return answer(AuthorizationProtocol::unknown);
    case Consumption::refused:
        break;
    }
    return answer(AuthorizationProtocol::refused);
}

} // namespace fenmarl::authorization
