#pragma once

#include <optional>
#include <string>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlCore/Models/Sites.hpp"

namespace fenmarl {

class WorkspaceFacade;

// The checklist's two pairs of live checks, each run on a task's thread with its two checks in
// parallel. A pair delivers both values or neither: when a check throws, the other one still in
// flight is awaited and its answer dropped, and `error` holds the cleaned sentence.

struct CertificateChecks {
    bool trusted = false;
    bool backend = false;
    std::optional<std::string> error;
};

struct ForwardingChecks {
    bool forwarded = false;
    std::optional<LocalHostnameStatus> mapping;
    std::optional<std::string> error;
};

// The trust check and Nginx's TLS listener on its loopback port.
CertificateChecks checkCertificate(WorkspaceFacade& facade, const Project& site);
// The TLS route through the port-443 forwarder and the resolver's answer for the hostname.
ForwardingChecks checkForwarding(WorkspaceFacade& facade, const Project& site);

} // namespace fenmarl
