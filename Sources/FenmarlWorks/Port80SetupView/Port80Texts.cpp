/*
 * Joins port numbers in decimal into fixed English text, with no range check on them. The 8080 of
 * the move sentence is part of that text, while the forwarding explanation takes its target as an
 * argument, so changing the port means changing both.
 */
#include "FenmarlWorks/Port80SetupView/Port80Texts.hpp"

namespace fenmarl {

std::string port80MoveSentence(int sitePort) {
    return "This site currently uses port " + std::to_string(sitePort) + ". Move it to 8080 to use the port 80 helper.";
}

std::string forwardingTitle(int port) {
    return "Port " + std::to_string(port) + " Forwarding";
}

std::string forwardingExplanation(int port, int target) {
    return "Loopback port " + std::to_string(port) + " forwards to Nginx on port " + std::to_string(target) +
           " when the helper is enabled.";
}

std::string forwardingDisableButton(int port) {
    return "Disable Port " + std::to_string(port) + "\u2026";
}

std::string forwardingConfirmationTitle(int port) {
    return "Disable Port " + std::to_string(port) + " for All Sites?";
}

std::string forwardingConfirmationAction(int port) {
    return "Disable Port " + std::to_string(port);
}

} // namespace fenmarl
