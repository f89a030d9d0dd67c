// A program that approves a registration awaiting approval itself, as the Login Items window does:
// LABEL's filing is the first the supervisor prints for it (print-pending), as the window lists it.
//   launchd-approver ROOT LABEL HEX
//       sends `enable --filing <LABEL's filing> system/LABEL` carrying the grant HEX (any length) to
//       the supervisor of the platform root ROOT
//   launchd-approver ROOT LABEL --obtain CREDENTIALS [LABEL2]
//       first obtains an administrator's grant from the authorization service in the helpers' run
//       folder with the account name and password on the two lines of the file CREDENTIALS, for
//       approving LABEL's filing and stored copy with the filer, filing and digest the supervisor
//       prints for it (as the Login Items window asks), then sends its handle the same way (and, with
//       LABEL2, the same handle again for LABEL2's filing)
//   launchd-approver ROOT LABEL --obtain-for KIND SUBJECT DIGEST FILER FILING CREDENTIALS
//       the same with a grant for the right of those five protocol fields ("-" for an empty field)
//   launchd-approver ROOT LABEL --obtain-and-wait CREDENTIALS GO
//       obtains the grant as --obtain does and prints "filing=<the filing it names>", waits until the
//       file GO exists, then sends it for that filing; when GO holds another filing identifier, sends
//       the same handle again naming that filing
//   launchd-approver ROOT LABEL --obtain-only CREDENTIALS
//       obtains a grant for LABEL as --obtain does and prints "grant=<its handle in hex>"
//   launchd-approver ROOT --pending
//       prints the supervisor's registrations awaiting approval
//   launchd-approver ROOT --decline LABEL HEX | ROOT --decline LABEL --obtain CREDENTIALS
//       sends `bootout --filing <LABEL's filing> system/LABEL` carrying the grant HEX (32 bytes), or
//       one obtained as above (for declining LABEL's filing and stored copy), as the Login Items
//       window's Decline does
// Prints "pid=<its own pid>", then for each request "status=<status>" and the reply's output, its
// error on standard error; exits 0 (2 on a usage error or when no right could be obtained).
#include "ControlClient.hpp"

#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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

// The value of `name` in `label`'s first block of print-pending; empty when it shows none.
std::string shownValue(const std::string& root, const std::string& label, const std::string& name) {
    const std::string text = fenmarl::launchd::printPending(root).output;
    const std::size_t block = text.find("system/" + label + " = {\n");
    const std::string start = "\t" + name + " = ";
    const std::size_t line = block == std::string::npos ? block : text.find(start, block);
    const std::size_t end = line == std::string::npos ? line : text.find('\n', line);
    return end == std::string::npos ? "" : text.substr(line + start.size(), end - line - start.size());
}

std::string shownFiling(const std::string& root, const std::string& label) {
    return shownValue(root, label, "filing");
}

ControlOutcome sendGrant(const std::string& root, const std::string& label, const std::string& grant) {
    if (grant.size() == fenmarl::authorizationExternalFormSize) {
        fenmarl::AuthorizationExternalForm form{};
        std::copy(grant.begin(), grant.end(), form.begin());
        const std::string filing = shownFiling(root, label);
        return fenmarl::launchd::approveRegistration(root, label, filing.empty() ? std::string(32, '0') : filing, form);
    }
    // A grant of another length, which the client library never sends: the request by hand.
    fenmarl::launchd::ControlRequest request;
    request.verb = fenmarl::launchd::Verb::enable;
    request.label = label;
    request.grant = grant;
    if (const std::string filing = shownFiling(root, label); !filing.empty()) {
        request.filing = filing;
    }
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

// The right to approve `label`'s filing and stored copy as the supervisor shows them now (its first
// block of print-pending); empty fields when it shows none.
fenmarl::AuthorizationRight shownCopy(const std::string& root, const std::string& label) {
    const std::string filer = shownValue(root, label, "filed by");
    const auto open = filer.rfind("(uid ");
    const uid_t uid =
        open == std::string::npos ? 0 : static_cast<uid_t>(std::strtoul(filer.c_str() + open + 5, nullptr, 10));
    return fenmarl::AuthorizationRight::approving(label, shownValue(root, label, "digest"),
                                                  {.filer = uid, .id = shownFiling(root, label)});
}

std::optional<fenmarl::AuthorizationRight> givenRight(const std::vector<std::string>& fields) {
    std::vector<std::string> plain;
    for (const auto& field : fields) {
        plain.push_back(field == "-" ? std::string() : field);
    }
    return fenmarl::rightFromFields(plain);
}

std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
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
                                shown.subject, shown.digest.empty() ? std::string(64, '0') : shown.digest,
                                {.filer = shown.filing.filer,
                                 .id = shown.filing.id.empty() ? std::string(32, '0') : shown.filing.id}),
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
        const std::string filing = shownFiling(arguments[0], arguments[2]);
        print(fenmarl::launchd::declineRegistration(arguments[0], arguments[2],
                                                    filing.empty() ? std::string(32, '0') : filing, *form));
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
    } else if (arguments.size() == 9 && arguments[2] == "--obtain-for") {
        const auto right = givenRight({arguments.begin() + 3, arguments.begin() + 8});
        const auto form = right ? obtained(*right, arguments[8]) : std::nullopt;
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        const std::string filing = shownFiling(arguments[0], arguments[1]);
        print(fenmarl::launchd::approveRegistration(arguments[0], arguments[1],
                                                    filing.empty() ? std::string(32, '0') : filing, *form));
    } else if (arguments.size() == 5 && arguments[2] == "--obtain-and-wait") {
        const fenmarl::AuthorizationRight shown = shownCopy(arguments[0], arguments[1]);
        const auto form = obtained(shown, arguments[3]);
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        std::printf("filing=%s\n", shown.filing.id.c_str());
        std::fflush(stdout);
        while (!std::filesystem::exists(arguments[4])) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        print(fenmarl::launchd::approveRegistration(arguments[0], arguments[1], shown.filing.id, *form));
        if (const std::string other = firstLineOf(arguments[4]); !other.empty()) {
            print(fenmarl::launchd::approveRegistration(arguments[0], arguments[1], other, *form));
        }
    } else if ((arguments.size() == 4 || arguments.size() == 5) && arguments[2] == "--obtain") {
        const auto form = obtained(shownCopy(arguments[0], arguments[1]), arguments[3]);
        if (!form) {
            std::fputs("no right obtained\n", stderr);
            return 2;
        }
        print(fenmarl::launchd::approveRegistration(arguments[0], arguments[1], shownFiling(arguments[0], arguments[1]),
                                                    *form));
        if (arguments.size() == 5) {
            const std::string second = shownFiling(arguments[0], arguments[4]);
            print(fenmarl::launchd::approveRegistration(arguments[0], arguments[4],
                                                        second.empty() ? std::string(32, '0') : second, *form));
        }
    } else {
        std::fputs("usage: launchd-approver ROOT LABEL HEX | ROOT LABEL --obtain CREDENTIALS [LABEL2] | "
                   "ROOT LABEL --obtain-for KIND SUBJECT DIGEST FILER FILING CREDENTIALS | "
                   "ROOT LABEL --obtain-and-wait CREDENTIALS GO | ROOT LABEL --obtain-only CREDENTIALS | "
                   "ROOT --pending\n",
                   stderr);
        return 2;
    }
    return 0;
}
