#include "FenmarlWorks/HTTPSSetupSheet/HTTPSInspection.hpp"

#include <exception>
#include <future>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlWorks/Model/WorkspaceFacade.hpp"

namespace fenmarl {
namespace {

// Waits for a check whose answer no longer matters, so no thread outlives the pair.
template <typename Value> void drop(std::future<Value>& check) {
    try {
        check.get();
    } catch (const std::exception&) {
    }
}

} // namespace

CertificateChecks checkCertificate(WorkspaceFacade& facade, const Project& site) {
    auto listener =
        std::async(std::launch::async, [&facade, site] { return facade.routesHTTPS(site, LocalTLS::upstreamPort); });
    CertificateChecks checks;
    bool trusted = false;
    try {
        trusted = facade.isTrusted(site);
    } catch (const std::exception& error) {
        drop(listener);
        checks.error = Redaction::clean(error.what());
        return checks;
    }
    try {
        checks.backend = listener.get();
    } catch (const std::exception& error) {
        checks.error = Redaction::clean(error.what());
        return checks;
    }
    checks.trusted = trusted;
    return checks;
}

ForwardingChecks checkForwarding(WorkspaceFacade& facade, const Project& site) {
    auto hostname = std::async(std::launch::async, [&facade, site] { return facade.hostnameStatus(site); });
    ForwardingChecks checks;
    bool forwarded = false;
    try {
        forwarded = facade.routesHTTPS(site, LocalTLS::publicPort);
    } catch (const std::exception& error) {
        drop(hostname);
        checks.error = Redaction::clean(error.what());
        return checks;
    }
    try {
        checks.mapping = hostname.get();
    } catch (const std::exception& error) {
        checks.error = Redaction::clean(error.what());
        return checks;
    }
    checks.forwarded = forwarded;
    return checks;
}

} // namespace fenmarl
