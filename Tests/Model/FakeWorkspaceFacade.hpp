#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FenmarlWorks/Model/WorkspaceFacade.hpp"
#include "Model/ScriptedCalls.hpp"

namespace fenmarl::testing {

// The model's facade for tests: every call is recorded with its arguments and waits until the test
// answers it (`calls.next()->resolve(...)`), or is answered at once (`calls.answer(...)`). `close`
// fails whatever still waits, so the model's destructor never joins a worker stuck in here.
class FakeWorkspaceFacade final : public WorkspaceFacade {
public:
    ~FakeWorkspaceFacade() override { close(); }

    ScriptedCalls<Snapshot, bool, DiscoveryProgress> discoverCalls;
    ScriptedCalls<std::vector<RuntimeEnvironment>, std::vector<Project>, DiscoveryProgress> environmentCalls;
    ScriptedCalls<std::map<Uuid, SiteStarter>, std::vector<Project>, DiscoveryProgress> siteStarterCalls;

    ScriptedCalls<PackageInstallPlan, std::vector<CatalogEntry>, int> previewSetupCalls;
    ScriptedCalls<std::vector<Installation>, std::vector<CatalogEntry>, std::optional<std::string>, std::optional<int>,
                  LineSink>
        installPackagesCalls;
    ScriptedCalls<std::string, std::string, bool> previewPackageCalls;
    ScriptedCalls<Installation, CatalogEntry, LineSink> installCalls;
    ScriptedCalls<Installation, Update, Installation, LineSink> upgradeCalls;
    ScriptedCalls<Done, LineSink> refreshMetadataCalls;
    ScriptedCalls<Installation, ServiceAction, Installation, bool, LineSink> serviceActionCalls;
    ScriptedCalls<CLIDiagnostic, std::optional<Installation>, std::optional<Installation>> selectCLICalls;
    ScriptedCalls<CLIDiagnostic, std::optional<Installation>, std::optional<Installation>> diagnoseCLICalls;
    ScriptedCalls<CommandResult, std::string, std::vector<std::string>, std::optional<double>, std::size_t> runCalls;

    // Every call that waits, and every later one, fails.
    void close();

    Snapshot discover(bool extended, const DiscoveryProgress& progress) override;
    std::vector<RuntimeEnvironment> discoverEnvironments(const std::vector<Project>& projects,
                                                         const DiscoveryProgress& progress) override;
    std::map<Uuid, SiteStarter> discoverSiteStarters(const std::vector<Project>& projects,
                                                     const DiscoveryProgress& progress) override;
    PackageInstallPlan previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) override;
    std::vector<Installation> installPackages(const std::vector<CatalogEntry>& entries,
                                              const std::optional<std::string>& reviewedPrefix,
                                              std::optional<int> nginxHTTPPort, LineSink output) override;
    std::string previewPackage(const std::string& formula, bool upgrading) override;
    Installation install(const CatalogEntry& entry, LineSink output) override;
    Installation upgrade(const Update& update, const Installation& installation, LineSink output) override;
    void refreshMetadata(LineSink output) override;
    Installation serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                               LineSink output) override;
    CLIDiagnostic selectCLI(const std::optional<Installation>& php, const std::optional<Installation>& mysql) override;
    CLIDiagnostic diagnoseCLI(const std::optional<Installation>& php,
                              const std::optional<Installation>& mysql) override;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      std::optional<double> timeout, std::size_t limit) override;
};

} // namespace fenmarl::testing
