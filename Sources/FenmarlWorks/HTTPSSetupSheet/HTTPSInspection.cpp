#include "FenmarlWorks/HTTPSSetupSheet/HTTPSInspection.hpp"

#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlWorks/Model/WorkspaceFacade.hpp"

namespace fenmarl {
namespace {

// The shared fate of two checks run at once: the first failure is kept and stops the other check, as
// does a stop of the task that runs the pair.
class Pair {
public:
    explicit Pair(const std::stop_token& cancellation)
        : follow_(cancellation, std::function<void()>([this] { stop_.request_stop(); })) {}

    // The check's answer, or none when it threw.
    template <typename Value> std::optional<Value> attempt(const std::function<Value(std::stop_token)>& check) {
        try {
            return check(stop_.get_token());
        } catch (const std::exception& error) {
            fail(error.what());
        } catch (...) {
            fail("An unexpected error occurred.");
        }
        return std::nullopt;
    }

    std::optional<std::string> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    void fail(const std::string& sentence) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = sentence;
            }
        }
        stop_.request_stop();
    }

    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    // Last, so that it goes first: no stop of the task reaches the pair while it is being taken down.
    std::stop_callback<std::function<void()>> follow_;
};

// Both answers, or the cleaned sentence of the check that failed first. The second check runs on a
// thread of its own, which is always joined before this returns.
template <typename First, typename Second>
std::optional<std::pair<First, Second>>
together(const std::function<First(std::stop_token)>& first, const std::function<Second(std::stop_token)>& second,
         const std::stop_token& cancellation, std::optional<std::string>& error) {
    Pair pair(cancellation);
    auto later = std::async(std::launch::async, [&pair, &second] { return pair.attempt(second); });
    std::optional<First> one = pair.attempt(first);
    std::optional<Second> other = later.get();
    if (const std::optional<std::string> failure = pair.failure()) {
        error = Redaction::clean(*failure);
        return std::nullopt;
    }
    return std::pair<First, Second>{std::move(*one), std::move(*other)};
}

} // namespace

CertificateChecks checkCertificate(WorkspaceFacade& facade, const Project& site, std::stop_token cancellation) {
    CertificateChecks checks;
    const auto answers =
        together<bool, bool>([&facade, &site](std::stop_token stop) { return facade.isTrusted(site, std::move(stop)); },
                             [&facade, &site](std::stop_token stop) {
                                 return facade.routesHTTPS(site, LocalTLS::upstreamPort, std::move(stop));
                             },
                             cancellation, checks.error);
    if (answers) {
        checks.trusted = answers->first;
        checks.backend = answers->second;
    }
    return checks;
}

ForwardingChecks checkForwarding(WorkspaceFacade& facade, const Project& site, std::stop_token cancellation) {
    ForwardingChecks checks;
    const auto answers = together<bool, LocalHostnameStatus>(
        [&facade, &site](std::stop_token stop) {
            return facade.routesHTTPS(site, LocalTLS::publicPort, std::move(stop));
        },
        [&facade, &site](std::stop_token stop) { return facade.hostnameStatus(site, std::move(stop)); }, cancellation,
        checks.error);
    if (answers) {
        checks.forwarded = answers->first;
        checks.mapping = answers->second;
    }
    return checks;
}

} // namespace fenmarl
