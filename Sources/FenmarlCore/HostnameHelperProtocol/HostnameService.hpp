#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// The one request the hosts-file helper answers, as the application and the helper write and read it
// on the helper's service socket (Platform/ServiceSocket): the method name, the hostname and the
// authorization's external form; the reply is empty when the name maps to 127.0.0.1 afterwards and
// otherwise holds the one sentence to show the user.
struct HostnameService {
    static constexpr const char* protocolName = "FenmarlHostnameService";
    static constexpr const char* addHostnameMethod = "addHostname:authorization:reply:";

    struct AddHostname {
        std::string hostname;
        std::string authorization; // the 32-byte external form; wiped by whoever holds it last
    };

    static std::vector<std::string> request(const AddHostname& call);
    // The call a request's fields hold; none for another method or another number of fields.
    // Moves the authorization out of `fields`.
    static std::optional<AddHostname> parseRequest(std::vector<std::string>& fields);

    static std::vector<std::string> reply(const std::optional<std::string>& error);
    // Nullopt for a malformed reply; otherwise the error sentence, or none when the call succeeded.
    static std::optional<std::optional<std::string>> parseReply(const std::vector<std::string>& fields);
};

} // namespace fenmarl
