#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlCore/Models/Sites.hpp"

namespace fenmarl {

class WorkspaceFacade;

// The checklist's two pairs of live checks, each run on a task's thread with its two checks in
// parallel. A pair delivers both values or neither: the first check to throw cancels the other one
// still in flight, which is awaited and its answer dropped, and `error` holds the first one's cleaned
// sentence. A stop requested on `cancellation` (the sheet's task stopped) cancels both.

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
CertificateChecks checkCertificate(WorkspaceFacade& facade, const Project& site, std::stop_token cancellation);
// The TLS route through the port-443 forwarder and the resolver's answer for the hostname.
ForwardingChecks checkForwarding(WorkspaceFacade& facade, const Project& site, std::stop_token cancellation);

} // namespace fenmarl
