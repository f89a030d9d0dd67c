// Feeds arbitrary bytes to the readers of Nginx and PHP-FPM text: the directive values of a main
// configuration file, the listener audit of an `nginx -T` dump and the NOTICE lines of `php-fpm -tt`.
// They give a value or one of their own sentences, never a crash or a stall. The directive values are
// those the earlier patterns, whose leading white space could cross line breaks, found on short inputs
// (longer ones would take those patterns too long).

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/NginxBindingAudit.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fenmarl::FenmarlError;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr std::size_t comparedSize = 512;

std::vector<std::string> earlierValues(std::string_view pattern, std::string_view text) {
    std::vector<std::string> values;
    for (const auto& groups : fenmarl::captureGroups(pattern, text)) {
        values.push_back(groups.at(1));
    }
    return values;
}

void checkDirectiveValues(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        require(!value.empty() && value.find_first_of(" \t\n\r;") == std::string::npos, "a value holds a separator");
    }
}

bool isAuditSentence(std::string_view message) {
    for (const char* start :
         {"Nginx reported multiple configuration sections for ", "Could not read listener directives in ",
          "Nginx listener inspection could not follow the configuration at ",
          "The Nginx configuration is too large to verify local listeners.",
          "Some Nginx configuration files could not be associated with an include. Review ",
          "For local-only startup, change listen ", "A server block in ",
          "No Nginx server blocks could be verified in "}) {
        if (message.starts_with(start)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = fenmarl::text::decodeUTF8(text);

    const std::vector<std::string> logs = fenmarl::nginxLogDirectives(decoded);
    const std::vector<std::string> listens = fenmarl::nginxListenDirectives(decoded);
    checkDirectiveValues(logs);
    checkDirectiveValues(listens);
    if (decoded.size() <= comparedSize) {
        require(logs == earlierValues(R"((?m)^\s*(?:error_log|access_log)\s+([^\s;]+))", decoded),
                "log values differ from the earlier pattern's");
        require(listens == earlierValues(R"((?m)^\s*listen\s+([^\s;]+))", decoded),
                "listen values differ from the earlier pattern's");
    }

    for (const std::string& dump : {text, "# configuration file /etc/nginx/nginx.conf:\n" + text}) {
        try {
            fenmarl::NginxBindingAudit::requireLocalBindings(dump, "/etc/nginx/nginx.conf");
        } catch (const FenmarlError& error) {
            require(isAuditSentence(error.message()), "unexpected audit sentence");
        }
    }

    const fenmarl::FPMContext context = fenmarl::fpmTestContext("/etc/php-fpm.conf", text);
    require(context.configuration == "/etc/php-fpm.conf", "the configuration changed");
    if (context.endpoint) {
        const std::string_view target(*context.endpoint);
        require(fenmarl::localFastCGI(target.substr(target.starts_with("unix:") ? 5 : 0)) == context.endpoint,
                "the endpoint is not a local target");
    }
    for (const std::string& log : context.logs) {
        require(log.starts_with('/'), "a relative log");
    }
    return 0;
}
