// A program that approves a registration awaiting approval itself, as the Login Items window does:
//   launchd-approver ROOT LABEL HEX
//       sends `enable system/LABEL` carrying the grant HEX (any length) to the supervisor of the
//       platform root ROOT
//   launchd-approver ROOT LABEL --obtain CREDENTIALS [LABEL2]
//       first obtains an administrator's right from the authorization service in the helpers' run
//       folder with the account name and password on the two lines of the file CREDENTIALS, then
//       sends its handle the same way (and, with LABEL2, the same handle again for LABEL2)
//   launchd-approver ROOT --obtain-only CREDENTIALS
//       obtains a right the same way and prints "grant=<its handle in hex>"
//   launchd-approver ROOT --pending
//       prints the supervisor's registrations awaiting approval
// Prints "pid=<its own pid>", then for each request "status=<status>" and the reply's output, its
// error on standard error; exits 0 (2 on a usage error or when no right could be obtained).
#include "ControlClient.hpp"

#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using fenmarl::launchd::ControlOutcome;

class GivenCredentials : public fenmarl::AdministratorConfirmation {
public:
    explicit GivenCredentials(const std::string& path) {
        std::ifstream in(path);
        std::getline(in, credentials_.account);
        std::getline(in, credentials_.password);
    }
    ~GivenCredentials() override { fenmarl::wipeBytes(credentials_.password.data(), credentials_.password.size()); }
    std::optional<fenmarl::AdministratorCredentials> confirm(const std::string&) override { return credentials_; }

private:
    fenmarl::AdministratorCredentials credentials_;
};

std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string hexOf(const fenmarl::AuthorizationExternalForm& form) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : form) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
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

// A right of this process for the credentials in `path`; nullopt when none was granted.
std::optional<fenmarl::AuthorizationExternalForm> obtained(const std::string& path) {
    auto reference = fenmarl::AuthorizationReference::create();
    GivenCredentials credentials(path);
    if (!reference || reference->obtainAdministratorRight("Approve a helper.", credentials,
                                                          fenmarl::PlatformPaths::current().helperRunDirectory) !=
                          fenmarl::AuthorizationStatus::success) {
        return std::nullopt;
    }
    return reference->externalForm();
}

void print(const ControlOutcome& outcome) {
    std::printf("status=%d\n%s", outcome.status, outcome.output.c_str());
    std::fputs(outcome.error.c_str(), stderr);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::printf("pid=%d\n", static_cast<int>(::getpid()));
    if (arguments.size() == 2 && arguments[1] == "--pending") {
        print(fenmarl::launchd::printPending(arguments[0]));
    } else if (arguments.size() == 3 && arguments[1] == "--obtain-only") {
        const auto form = obtained(arguments[2]);
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        std::printf("grant=%s\n", hexOf(*form).c_str());
    } else if (arguments.size() == 3) {
        print(sendGrant(arguments[0], arguments[1], bytesOf(arguments[2])));
    } else if ((arguments.size() == 4 || arguments.size() == 5) && arguments[2] == "--obtain") {
        const auto form = obtained(arguments[3]);
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        print(fenmarl::launchd::approveRegistration(arguments[0], arguments[1], *form));
        if (arguments.size() == 5) {
            print(fenmarl::launchd::approveRegistration(arguments[0], arguments[4], *form));
        }
    } else {
        std::fputs("usage: launchd-approver ROOT LABEL HEX | ROOT LABEL --obtain CREDENTIALS [LABEL2] | "
                   "ROOT --obtain-only CREDENTIALS | ROOT --pending\n",
                   stderr);
        return 2;
    }
    return 0;
}
