/*
 * Turns the call and its reply into flat lists of strings and back; position alone gives a field
 * its meaning, so each writer must change together with its parser.
 */
#include "FenmarlCore/HostnameHelperProtocol/HostnameService.hpp"

#include <utility>

namespace fenmarl {

std::vector<std::string> HostnameService::request(const AddHostname& call) {
    return {addHostnameMethod, call.hostname, call.authorization};
}

std::optional<HostnameService::AddHostname> HostnameService::parseRequest(std::vector<std::string>& fields) {
    if (fields.size() != 3 || fields[0] != addHostnameMethod) {
        return std::nullopt;
    }
    return AddHostname{fields[1], std::move(fields[2])};
}

std::vector<std::string> HostnameService::reply(const std::optional<std::string>& error) {
    if (!error) {
        return {};
    }
    return {*error};
}

std::optional<std::optional<std::string>> HostnameService::parseReply(const std::vector<std::string>& fields) {
    if (fields.empty()) {
        // The inner optional is spelled out because a bare nullopt would empty the outer one and
        // report success as a malformed reply.
        return std::optional<std::string>();
    }
    if (fields.size() == 1) {
        return std::optional<std::string>(fields[0]);
    }
    return std::nullopt;
}

} // namespace fenmarl
