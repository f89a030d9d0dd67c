#pragma once

#include <optional>
#include <string>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"

namespace fenmarl {

// What the checklist's live checks found for one site. A check that did not complete leaves its
// value false or none.
struct HTTPSChecks {
    BundledDaemonState helper = BundledDaemonState::of(BundledDaemonState::Kind::checking);
    bool trusted = false;   // the user's trust store accepts the site's certificate for SSL
    bool backend = false;   // Nginx serves the site over TLS on its loopback listener
    bool forwarded = false; // a TLS request through the port-443 forwarder reaches the site
    std::optional<LocalHostnameStatus> mapping;

    bool operator==(const HTTPSChecks&) const = default;
};

// The one next step the checklist offers for a set of results.
struct HTTPSStep {
    enum class Action { none, prepare, trust, enable, openSystemSettings, setUpHostname };
    enum class NoticeKind { information, warning, verified };
    struct Notice {
        std::string text;
        NoticeKind kind;
    };

    int row = 2;
    bool progress = false;     // the helper's state is still being read
    bool trustedLabel = false; // "macOS trusts this site’s certificate"
    std::string text;          // the step's sentence; empty for none
    std::optional<Notice> notice;
    Action action = Action::none;
    bool removeTrust = false;
};

inline constexpr const char* trustedLabelText = "macOS trusts this site’s certificate";
inline constexpr const char* keychainCaption =
    "In Keychain Access, use the login keychain. Open the certificate’s Trust section and set Secure Sockets "
    "Layer (SSL) to Always Trust.";
inline constexpr const char* trustNotVerified = "Keychain trust could not be verified. Click Check HTTPS to try again.";
inline constexpr const char* keychainOpenFailed = "Keychain Access could not open the local certificate.";
inline constexpr const char* httpsOpenFailed = "macOS could not open the HTTPS address.";
inline constexpr const char* removeTrustQuestion = "Remove This Site’s Certificate Trust?";

// The first row of the checklist's table that matches: rows 1 and 2 for an unusable or unread
// helper whatever the site, then the site's HTTPS, the trust, the listener, the helper's
// registration, the forwarder and the hostname, in that order.
HTTPSStep httpsStep(const HTTPSChecks& checks, bool siteHTTPS);

// The primary button's title for an action; empty for none.
std::string httpsStepButton(HTTPSStep::Action action);

// The finished state: registered helper, trusted certificate, working forwarder, mapped hostname.
bool httpsReady(const HTTPSChecks& checks);

} // namespace fenmarl
