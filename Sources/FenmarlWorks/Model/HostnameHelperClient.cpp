#include "FenmarlWorks/Model/HostnameHelperClient.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameService.hpp"
#include "Platform/PlatformWords.hpp"
#include "Platform/ServiceSocket.hpp"

#include <string>
#include <utility>
#include <vector>

namespace fenmarl {
namespace {

constexpr const char* notReady = "Enable the signed hostname helper in macOS before adding the entry.";
constexpr const char* connectionClosed = "The hostname helper connection closed. Check the hostname before retrying.";
constexpr const char* noService = "The hostname helper did not expose its hostname service.";
constexpr const char* notConfirmed = "The hostname helper did not confirm the edit. Check the hostname before retrying.";

// The request's fields; the grant's bytes live only there once this returns.
std::vector<std::string> requestFields(std::string_view hostname, std::string externalForm) {
    HostnameService::AddHostname call{std::string(hostname), std::move(externalForm)};
    auto fields = HostnameService::request(call);
    wipeBytes(call.authorization.data(), call.authorization.size());
    return fields;
}

} // namespace

void HostnameHelperClient::add(std::string_view hostname, const std::function<bool()>& helperReady,
                               AdministratorConfirmation& confirmation, const PlatformPaths& paths,
                               std::chrono::milliseconds limit) {
    if (!HostnameHelperIdentity::ownTeam() || !helperReady()) {
        throw FenmarlError(onThisPlatform(notReady));
    }
    // Lives until the reply has come or the wait has ended: destroying it ends the right.
    const auto authorization = HostnameAuthorization::request(hostname, confirmation, paths);
    auto request = requestFields(hostname, authorization.externalForm());
    // The helper's code-signing requirement stands here for what the kernel can vouch for: a socket
    // in a folder only root controls, answered by a root process (checked before anything is sent).
    const ServiceCall call = callService(ServiceSocket::path(paths.helperRunDirectory, HostnameHelperIdentity::machService),
                                         request, limit);
    switch (call.status) {
    case ServiceCall::Status::replied:
        break;
    case ServiceCall::Status::timedOut:
        throw FenmarlError(notConfirmed);
    case ServiceCall::Status::refused:
        throw FenmarlError(call.fields.front());
    case ServiceCall::Status::untrusted:
    case ServiceCall::Status::closed:
    case ServiceCall::Status::failed:
        throw FenmarlError(connectionClosed);
    }
    const auto reply = HostnameService::parseReply(call.fields);
    if (!reply) {
        throw FenmarlError(noService);
    }
    if (*reply) {
        throw FenmarlError(**reply);
    }
}

} // namespace fenmarl
