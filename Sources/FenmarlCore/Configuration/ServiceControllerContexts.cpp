/*
 * Hands ServiceController's questions about Nginx, PHP-FPM and FastCGI addresses to free functions
 * of the same names, with the provider's command runner where commands are needed; without the
 * fenmarl:: prefix the name would find the member itself.
 */
#include "FenmarlCore/Services/ServiceController.hpp"

namespace fenmarl {

NginxContext ServiceController::nginxContext(const Installation& installation) const {
    return fenmarl::nginxContext(provider.runner(), installation);
}

NginxContext ServiceController::nginxContext(const std::string& binary, const Brew& brew,
                                             const std::vector<std::string>& arguments) const {
    return fenmarl::nginxContext(provider.runner(), binary, brew, arguments);
}

FPMContext ServiceController::fpmContext(const Installation& installation) const {
    return fenmarl::fpmContext(provider.runner(), installation);
}

std::optional<std::string> ServiceController::localFastCGI(std::string_view value) {
    return fenmarl::localFastCGI(value);
}

} // namespace fenmarl
