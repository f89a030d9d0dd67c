// The context's listener operations: the audit of the running configuration's dump and the listen
// values written in the main file.

#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/NginxBindingAudit.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <set>

namespace fenmarl {

namespace {

constexpr double dumpTimeout = 15;
constexpr std::size_t dumpLimit = 2'000'000;

} // namespace

void NginxContext::verifyLocalListeners(const CommandRunner& runner,
                                        const std::optional<std::string>& configuration) const {
    std::vector<std::string> options = arguments(configuration);
    options.insert(options.end(), {"-T", "-q"});
    const CommandResult result =
        runner.run(binary, options, {}, std::nullopt, dumpTimeout, dumpLimit, nullptr, std::nullopt);
    result.require("Inspect Nginx listener configuration");
    NginxBindingAudit::requireLocalBindings(result.stdout, configuration.value_or(this->configuration));
}

std::vector<std::string> NginxContext::configuredEndpoints() const {
    const std::optional<FileImage> image = FileImage::read(configuration);
    // Only valid UTF-8 is read; decoding changes exactly the text that is not.
    if (!image || text::decodeUTF8(image->data) != image->data) {
        return {};
    }
    std::set<std::string> endpoints;
    for (std::string& value : nginxListenDirectives(image->data)) {
        endpoints.insert(std::move(value));
    }
    return {endpoints.begin(), endpoints.end()};
}

} // namespace fenmarl
