#pragma once

#include <string>

namespace fenmarl {

// The sentences of the port 80 page and the forwarding panels.
inline constexpr const char* port80Explanation =
    "The macOS helper forwards loopback port 80 to Nginx on port 8080 for all local sites using that listener.";
inline constexpr const char* port80Approval =
    "Allow Kestrow in System Settings under Login Items & Extensions, then check again.";
inline constexpr const char* port80NotResponding =
    "The site has yet to respond through port 80. Check that Nginx is serving it on 8080 and that another service "
    "is not using port 80.";
inline constexpr const char* port80Verified = "The hostname and port 80 route are verified.";
inline constexpr const char* port80NeedsHostname =
    "Port 80 reaches this site. Set up its hostname so your browser can open it.";
inline constexpr const char* port80StartNginx =
    "Start Nginx and apply the site configuration on port 8080 before enabling port 80.";
inline constexpr const char* port80URLRefused = "macOS could not open the site URL.";

// "This site currently uses port <port>. Move it to 8080 to use the port 80 helper."
std::string port80MoveSentence(int sitePort);

// The forwarding panel of the helper on `port` relaying to `target`.
std::string forwardingTitle(int port);                     // "Port 80 Forwarding"
std::string forwardingExplanation(int port, int target);   // "Loopback port 80 forwards to Nginx on …"
std::string forwardingDisableButton(int port);             // "Disable Port 80…"
std::string forwardingConfirmationTitle(int port);         // "Disable Port 80 for All Sites?"
std::string forwardingConfirmationAction(int port);        // "Disable Port 80"

} // namespace fenmarl
