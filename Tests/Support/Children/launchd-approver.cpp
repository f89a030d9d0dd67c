// A program that approves a registration awaiting approval itself, as the Login Items window does:
//   launchd-approver ROOT LABEL HEX
//       sends `enable system/LABEL` carrying the grant HEX (any length) to the supervisor of the
//       platform root ROOT
//   launchd-approver ROOT LABEL --obtain CREDENTIALS [LABEL2]
//       first obtains an administrator's grant from the authorization service in the helpers' run
//       folder with the account name and password on the two lines of the file CREDENTIALS, for
//       approving LABEL's stored copy with the digest the supervisor prints for it (as the Login
//       Items window asks), then sends its handle the same way (and, with LABEL2, the same handle
//       again for LABEL2)
//   launchd-approver ROOT LABEL --obtain-for KIND SUBJECT DIGEST CREDENTIALS
//       the same with a grant for the right of those three protocol fields ("-" for an empty digest)
//   launchd-approver ROOT LABEL --obtain-only CREDENTIALS
//       obtains a grant for LABEL as --obtain does and prints "grant=<its handle in hex>"
//   launchd-approver ROOT --pending
//       prints the supervisor's registrations awaiting approval
//   launchd-approver ROOT --decline LABEL HEX | ROOT --decline LABEL --obtain CREDENTIALS
//       sends `bootout system/LABEL` carrying the grant HEX (32 bytes), or one obtained as above (for
//       declining LABEL's stored copy), as
//       the Login Items window's Decline does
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

// A grant of `right` to this process for the credentials in `path`; nullopt when none was granted.
std::optional<fenmarl::AuthorizationExternalForm> obtained(const fenmarl::AuthorizationRight& right,
                                                           const std::string& path) {
    auto reference = fenmarl::AuthorizationReference::create();
    GivenCredentials credentials(path);
    if (!reference || reference->obtainAdministratorRight(right, "Approve a helper.", credentials,
                                                          fenmarl::PlatformPaths::current().helperRunDirectory) !=
                          fenmarl::AuthorizationStatus::success) {
        return std::nullopt;
    }
    return reference->externalForm();
}

// The right to approve `label`'s stored copy as the supervisor shows it now ("digest = " in its block
// of print-pending); an empty digest when it shows none.
fenmarl::AuthorizationRight shownCopy(const std::string& root, const std::string& label) {
    const std::string text = fenmarl::launchd::printPending(root).output;
    const std::size_t block = text.find("system/" + label + " = {\n");
    const std::size_t line = block == std::string::npos ? block : text.find("\tdigest = ", block);
    const std::size_t end = line == std::string::npos ? line : text.find('\n', line);
    const std::string digest = end == std::string::npos ? "" : text.substr(line + 10, end - line - 10);
    return fenmarl::AuthorizationRight::approving(label, digest);
}

std::optional<fenmarl::AuthorizationRight> givenRight(const std::string& kind, const std::string& subject,
                                                      const std::string& digest) {
    return fenmarl::rightFromFields(kind, subject, digest == "-" ? std::string() : digest);
}

void print(const ControlOutcome& outcome) {
    std::printf("status=%d\n%s", outcome.status, outcome.output.c_str());
    std::fputs(outcome.error.c_str(), stderr);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::printf("pid=%d\n", static_cast<int>(::getpid()));
    if ((arguments.size() == 4 || arguments.size() == 5) && arguments[1] == "--decline") {
        std::optional<fenmarl::AuthorizationExternalForm> form;
        if (arguments.size() == 5 && arguments[3] == "--obtain") {
            // Declining the copy shown; a label with none shown (a loaded job) gets a digest of
            // zeros, so that the supervisor's own refusal is what the test reads.
            const fenmarl::AuthorizationRight shown = shownCopy(arguments[0], arguments[2]);
            form = obtained(fenmarl::AuthorizationRight::declining(
                                shown.subject, shown.digest.empty() ? std::string(64, '0') : shown.digest),
                            arguments[4]);
        } else if (const std::string bytes = bytesOf(arguments[3]);
                   arguments.size() == 4 && bytes.size() == fenmarl::authorizationExternalFormSize) {
            form.emplace();
            std::copy(bytes.begin(), bytes.end(), form->begin());
        }
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        print(fenmarl::launchd::declineRegistration(arguments[0], arguments[2], *form));
    } else if (arguments.size() == 2 && arguments[1] == "--pending") {
        print(fenmarl::launchd::printPending(arguments[0]));
    } else if (arguments.size() == 4 && arguments[2] == "--obtain-only") {
        const auto form = obtained(shownCopy(arguments[0], arguments[1]), arguments[3]);
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        std::printf("grant=%s\n", hexOf(*form).c_str());
    } else if (arguments.size() == 3) {
        print(sendGrant(arguments[0], arguments[1], bytesOf(arguments[2])));
    } else if (arguments.size() == 7 && arguments[2] == "--obtain-for") {
        const auto right = givenRight(arguments[3], arguments[4], arguments[5]);
        const auto form = right ? obtained(*right, arguments[6]) : std::nullopt;
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        print(fenmarl::launchd::approveRegistration(arguments[0], arguments[1], *form));
    } else if ((arguments.size() == 4 || arguments.size() == 5) && arguments[2] == "--obtain") {
        const auto form = obtained(shownCopy(arguments[0], arguments[1]), arguments[3]);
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
                   "ROOT LABEL --obtain-for KIND SUBJECT DIGEST CREDENTIALS | ROOT LABEL --obtain-only CREDENTIALS | "
                   "ROOT --pending\n",
                   stderr);
        return 2;
    }
    return 0;
}
