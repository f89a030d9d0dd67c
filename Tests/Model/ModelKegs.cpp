#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {

Installation nativeKeg(Component component, const std::string& formula, const std::string& version,
                       const std::string& tool) {
    Installation installation;
    installation.component = component;
    installation.formula = formula;
    installation.providerID = "/opt/homebrew";
    installation.providerName = "Homebrew";
    installation.architecture = "arm64";
    installation.version = version;
    installation.versions = {version};
    installation.brew = Brew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"};
    installation.stableRoot = "/opt/homebrew/opt/" + formula;
    installation.executable = installation.stableRoot + "/bin/" + tool;
    return installation;
}

Service serviceIn(ServiceState state, StartupPolicy policy, const std::string& detail) {
    Service service;
    service.label = "homebrew.mxcl.service";
    service.state = state;
    service.policy = policy;
    service.detail = detail;
    service.canControl = true;
    return service;
}

Installation withService(Installation installation, std::optional<Service> service) {
    installation.service = std::move(service);
    return installation;
}

} // namespace fenmarl::testing
