#include "AuthorizationService.hpp"

#include "PamAuthentication.hpp"
#include "Platform/Authorization.hpp"
#include "Platform/AuthorizationProtocol.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <pwd.h>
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

std::optional<uid_t> accountUid(const std::string& account) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    return entry.pw_uid;
}

bool isAdministrator(const std::string& account, const std::string& administratorsGroup) {
    const auto uid = accountUid(account);
    return uid && userIsMemberOfGroup(*uid, administratorsGroup);
}

std::vector<std::string> answer(const char* word) {
    return {word};
}

} // namespace

AuthorizationService::AuthorizationService(std::string administratorsGroup, GrantStore::Clock clock, Pause pause)
    : administratorsGroup_(std::move(administratorsGroup)), store_(clock), pause_(std::move(pause)),
      backoff_(std::move(clock)) {}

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
    if (request.size() != 6) {
        return std::nullopt;
    }
    // The right is read before the password is checked: a grant is never made for a right that
    // cannot be named exactly.
    const auto right = rightFromFields(request[3], request[4], request[5]);
    if (!right) {
        return std::nullopt;
    }
    const auto holder = holderOf(peer);
    if (!holder) {
        return std::nullopt;
    }
    const std::string account = request[1];
    const std::string requester = "process " + std::to_string(holder->pid) + " of uid " + std::to_string(holder->uid);
    if (!verified(holder->uid, account, request[2]) || !peer.alive()) {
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

bool AuthorizationService::verified(uid_t caller, const std::string& account, const std::string& password) {
    const BackoffKey key{caller, account};
    std::unique_lock lock(backoffLock_);
    checkEnded_.wait(lock, [&] { return backoff_.begin(key); });
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    // Both questions are asked for every request, and every decline waits the same back-off from
    // the same moment: a decline tells nothing of which answer declined it.
    const bool accepted = pamAccepts(pamServiceName, account, password);
    const bool administrator = isAdministrator(account, administratorsGroup_);
    const bool granted = accepted && administrator;
    lock.lock();
    if (granted) {
        backoff_.succeeded(key);
    } else {
        const auto delay = backoff_.failed(key);
        lock.unlock();
        pause_(started, delay);
        lock.lock();
    }
    backoff_.end(key);
    lock.unlock();
    checkEnded_.notify_all();
    return granted;
}

std::optional<std::vector<std::string>> AuthorizationService::consume(const std::vector<std::string>& request) {
    if (request.size() != 8 || request[1].size() != authorizationExternalFormSize) {
        return std::nullopt;
    }
    const auto right = rightFromFields(request[5], request[6], request[7]);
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
