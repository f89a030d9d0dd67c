#include "Model/FakeWorkspaceFacade.hpp"

namespace fenmarl::testing {

void FakeWorkspaceFacade::close() {
    discoverCalls.close();
    environmentCalls.close();
    siteStarterCalls.close();
    previewSetupCalls.close();
    installPackagesCalls.close();
    previewPackageCalls.close();
    installCalls.close();
    upgradeCalls.close();
    refreshMetadataCalls.close();
    serviceActionCalls.close();
    selectCLICalls.close();
    diagnoseCLICalls.close();
    runCalls.close();
}

Snapshot FakeWorkspaceFacade::discover(bool extended, const DiscoveryProgress& progress) {
    return discoverCalls.invoke(extended, progress);
}

std::vector<RuntimeEnvironment> FakeWorkspaceFacade::discoverEnvironments(const std::vector<Project>& projects,
                                                                          const DiscoveryProgress& progress) {
    return environmentCalls.invoke(projects, progress);
}

std::map<Uuid, SiteStarter> FakeWorkspaceFacade::discoverSiteStarters(const std::vector<Project>& projects,
                                                                      const DiscoveryProgress& progress) {
    return siteStarterCalls.invoke(projects, progress);
}

PackageInstallPlan FakeWorkspaceFacade::previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) {
    return previewSetupCalls.invoke(entries, nginxHTTPPort);
}

std::vector<Installation> FakeWorkspaceFacade::installPackages(const std::vector<CatalogEntry>& entries,
                                                               const std::optional<std::string>& reviewedPrefix,
                                                               std::optional<int> nginxHTTPPort, LineSink output) {
    return installPackagesCalls.invoke(entries, reviewedPrefix, nginxHTTPPort, std::move(output));
}

std::string FakeWorkspaceFacade::previewPackage(const std::string& formula, bool upgrading) {
    return previewPackageCalls.invoke(formula, upgrading);
}

Installation FakeWorkspaceFacade::install(const CatalogEntry& entry, LineSink output) {
    return installCalls.invoke(entry, std::move(output));
}

Installation FakeWorkspaceFacade::upgrade(const Update& update, const Installation& installation, LineSink output) {
    return upgradeCalls.invoke(update, installation, std::move(output));
}

void FakeWorkspaceFacade::refreshMetadata(LineSink output) {
    refreshMetadataCalls.invoke(std::move(output));
}

Installation FakeWorkspaceFacade::serviceAction(ServiceAction action, const Installation& installation,
                                                bool allowExistingLAN, LineSink output) {
    return serviceActionCalls.invoke(action, installation, allowExistingLAN, std::move(output));
}

CLIDiagnostic FakeWorkspaceFacade::selectCLI(const std::optional<Installation>& php,
                                             const std::optional<Installation>& mysql) {
    return selectCLICalls.invoke(php, mysql);
}

CLIDiagnostic FakeWorkspaceFacade::diagnoseCLI(const std::optional<Installation>& php,
                                               const std::optional<Installation>& mysql) {
    return diagnoseCLICalls.invoke(php, mysql);
}

CommandResult FakeWorkspaceFacade::run(const std::string& executable, const std::vector<std::string>& arguments,
                                       std::optional<double> timeout, std::size_t limit) {
    return runCalls.invoke(executable, arguments, timeout, limit);
}

} // namespace fenmarl::testing
