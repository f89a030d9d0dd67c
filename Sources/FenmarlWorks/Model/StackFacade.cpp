#include "FenmarlWorks/Model/StackFacade.hpp"

#include "FenmarlCore/CLISelection/CLISelection.hpp"
#include "FenmarlCore/SiteStarterDetection.hpp"

namespace fenmarl {

Snapshot StackFacade::discover(bool extended, const DiscoveryProgress& progress) {
    return stack_.discover(extended, progress);
}

std::vector<RuntimeEnvironment> StackFacade::discoverEnvironments(const std::vector<Project>& projects,
                                                                  const DiscoveryProgress& progress) {
    return RuntimeEnvironments::discover(projects, progress);
}

std::map<Uuid, SiteStarter> StackFacade::discoverSiteStarters(const std::vector<Project>& projects,
                                                              const DiscoveryProgress& progress) {
    return SiteStarterDetection::discover(projects, progress);
}

PackageInstallPlan StackFacade::previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) {
    return stack_.previewSetup(entries, nginxHTTPPort);
}

std::vector<Installation> StackFacade::installPackages(const std::vector<CatalogEntry>& entries,
                                                       const std::optional<std::string>& reviewedPrefix,
                                                       std::optional<int> nginxHTTPPort, LineSink output) {
    return stack_.installPackages(entries, reviewedPrefix, nginxHTTPPort, std::move(output));
}

std::string StackFacade::previewPackage(const std::string& formula, bool upgrading) {
    return stack_.previewPackage(formula, upgrading);
}

Installation StackFacade::install(const CatalogEntry& entry, LineSink output) {
    return stack_.install(entry, std::move(output));
}

Installation StackFacade::upgrade(const Update& update, const Installation& installation, LineSink output) {
    return stack_.upgrade(update, installation, std::move(output));
}

void StackFacade::refreshMetadata(LineSink output) {
    stack_.refreshMetadata(std::move(output));
}

Installation StackFacade::serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                                        LineSink output) {
    return stack_.serviceAction(action, installation, allowExistingLAN, std::move(output));
}

CLISelection StackFacade::selection() const {
    return CLISelection(stack_.provider.runner(), stack_.store);
}

CLIDiagnostic StackFacade::selectCLI(const std::optional<Installation>& php, const std::optional<Installation>& mysql) {
    return selection().select(php, mysql);
}

CLIDiagnostic StackFacade::diagnoseCLI(const std::optional<Installation>& php,
                                       const std::optional<Installation>& mysql) {
    return selection().diagnose(php, mysql);
}

CommandResult StackFacade::run(const std::string& executable, const std::vector<std::string>& arguments,
                               std::optional<double> timeout, std::size_t limit) {
    return stack_.provider.runner().run(executable, arguments, {}, std::nullopt, timeout, limit, {}, std::nullopt);
}

} // namespace fenmarl
