// A program that approves a registration awaiting approval itself, as the Login Items window does:
//   launchd-approver ROOT LABEL HEX
//       sends `enable system/LABEL` carrying the grant HEX (any length) to the supervisor of the
//       platform root ROOT
//   launchd-approver ROOT LABEL --obtain ACCOUNT PASSWORD
//       first obtains an administrator's right for ACCOUNT and PASSWORD from the authorization
//       service in the helpers' run folder, then sends its handle the same way
//   launchd-approver ROOT --pending
//       prints the supervisor's registrations awaiting approval
// Prints "pid=<its own pid>", "status=<status>" and the reply's output, its error on standard error;
// exits 0 (2 on a usage error or when no right could be obtained).
#include "ControlClient.hpp"

#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using fenmarl::launchd::ControlOutcome;

class GivenCredentials : public fenmarl::AdministratorConfirmation {
public:
    GivenCredentials(std::string account, std::string password)
        : account_(std::move(account)), password_(std::move(password)) {}
    std::optional<fenmarl::AdministratorCredentials> confirm(const std::string&) override {
        return fenmarl::AdministratorCredentials{account_, password_};
    }

private:
    std::string account_;
    std::string password_;
};

std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

ControlOutcome sendGrant(const std::string& root, const std::string& label, const std::string& grant) {
    if (grant.size() == fenmarl::authorizationExternalFormSize) {
        fenmarl::AuthorizationExternalForm form{};
        std::copy(grant.begin(), grant.end(), form.begin());
        return fenmarl::launchd::approveRegistration(root, label, form);
    }
    // A grant of another length, which the client library never sends: the request by hand.
    fenmarl::launchd::ControlRequest request;
    request.verb = fenmarl::launchd::Verb::enable;
    request.label = label;
    request.grant = grant;
    try {
        const auto reply = fenmarl::launchd::exchange(root, request);
        return {reply.status, reply.output, reply.error};
    } catch (const fenmarl::launchd::ControlError& error) {
        return {error.status, "", error.what()};
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ControlOutcome outcome{};
    if (arguments.size() == 2 && arguments[1] == "--pending") {
        outcome = fenmarl::launchd::printPending(arguments[0]);
    } else if (arguments.size() == 3) {
        outcome = sendGrant(arguments[0], arguments[1], bytesOf(arguments[2]));
    } else if (arguments.size() == 5 && arguments[2] == "--obtain") {
        auto reference = fenmarl::AuthorizationReference::create();
        GivenCredentials credentials(arguments[3], arguments[4]);
        if (!reference ||
            reference->obtainAdministratorRight("Approve a helper.", credentials,
                                                fenmarl::PlatformPaths::current().helperRunDirectory) !=
                fenmarl::AuthorizationStatus::success) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        const auto form = *reference->externalForm();
        outcome = fenmarl::launchd::approveRegistration(arguments[0], arguments[1], form);
    } else {
        std::fputs("usage: launchd-approver ROOT LABEL HEX | ROOT LABEL --obtain ACCOUNT PASSWORD | ROOT --pending\n",
                   stderr);
        return 2;
    }
    std::printf("pid=%d\nstatus=%d\n%s", static_cast<int>(::getpid()), outcome.status, outcome.output.c_str());
    std::fputs(outcome.error.c_str(), stderr);
    return 0;
}
