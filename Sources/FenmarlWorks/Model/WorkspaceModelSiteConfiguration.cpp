// A site's server block: its review from the services as they run now, and the apply of the
// reviewed text through the configuration transaction.

#include <algorithm>
#include <future>
#include <utility>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlWorks/Model/SiteOutcomes.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

constexpr const char* configurationChanged =
    "The selected service registration or PHP-FPM endpoint changed. Review the configuration again.";

struct SiteInstallations {
    Installation nginx;
    Installation php;
};

std::optional<SiteInstallations> siteInstallations(const Snapshot& snapshot, const Project& project) {
    const auto find = [&snapshot](const std::string& id) {
        return std::find_if(snapshot.installed.begin(), snapshot.installed.end(),
                            [&id](const Installation& each) { return each.id() == id; });
    };
    const auto nginx = find(project.nginxID);
    const auto php = find(project.phpID);
    if (nginx == snapshot.installed.end() || php == snapshot.installed.end()) {
        return std::nullopt;
    }
    return SiteInstallations{.nginx = *nginx, .php = *php};
}

// A service the transaction may reload, or confirm stopped, without guessing.
bool reloadable(const Installation& nginx) {
    return nginx.service && nginx.service->canControl && nginx.service->state != ServiceState::unknown;
}

} // namespace

void WorkspaceModel::reviewConfiguration(Project project) {
    if (operation_.has_value() || scanning_) {
        return;
    }
    publish(draft_, std::optional<ConfigurationDraft>(), &WorkspaceModel::draftChanged);
    setConfigurationProject(project);
    begin("Reading project configuration", false, false, {}, {},
          [this, facade = services_.facade,
           project = std::move(project)](const OperationContext& context) -> std::string {
              const std::optional<SiteInstallations> found =
                  context.onModel([this, &project] { return siteInstallations(snapshot_, project); });
              if (!found) {
                  throw FenmarlError("Install the project’s selected Nginx and PHP formulae.");
              }
              // Both at once; the Nginx answer is taken first, and either error ends the review.
              auto php = std::async(std::launch::async, [&facade, &found] { return facade->current(found->php); });
              const Installation nginx = facade->current(found->nginx);
              const Installation freshPHP = php.get();
              const NginxContext nginxContext = facade->nginxContext(nginx);
              const FPMContext fpmContext = facade->fpmContext(freshPHP);
              if (!fpmContext.endpoint) {
                  throw FenmarlError("The selected PHP-FPM configuration does not yield one usable local endpoint.");
              }
              ConfigurationDraft draft = facade->draft(project, nginxContext, *fpmContext.endpoint);
              context.onModel([this, draft = std::move(draft)]() mutable {
                  publish(draft_, std::optional<ConfigurationDraft>(std::move(draft)), &WorkspaceModel::draftChanged);
              });
              return "Project configuration is ready to review.";
          });
}

void WorkspaceModel::apply(ConfigurationDraft draft, std::string text) {
    if (!mayBegin(true)) {
        return;
    }
    begin("Applying project configuration", true, false, {}, {},
          [this, facade = services_.facade, store = services_.store, draft = std::move(draft),
           text = std::move(text)](const OperationContext& context) -> std::string {
              const Project& project = draft.project;
              const std::optional<SiteInstallations> found =
                  context.onModel([this, &project] { return siteInstallations(snapshot_, project); });
              if (!found) {
                  throw FenmarlError("A selected package disappeared. Refresh and review the project again.");
              }
              const Installation nginx = facade->current(found->nginx);
              const Installation php = facade->current(found->php);
              const NginxContext nginxContext = facade->nginxContext(nginx);
              const FPMContext fpmContext = facade->fpmContext(php);
              if (!fpmContext.endpoint) {
                  throw FenmarlError(configurationChanged);
              }
              // The block the services call for now must be the one reviewed; the editor's text may
              // differ from both.
              if (facade->draft(project, nginxContext, *fpmContext.endpoint).generated != draft.generated ||
                  !reloadable(nginx)) {
                  throw FenmarlError(configurationChanged);
              }
              const std::optional<int> pid = nginx.service->pid;
              ProjectConfiguration::ReloadAction reload;
              if (pid) {
                  reload = [facade, nginx] { facade->reloadNginx(nginx); };
              }
              // Inside the transaction, on the GUI thread: a failure here restores the previous file.
              const ProjectConfiguration::CommitAction commit = [this, &context, &project, &store] {
                  if (!project.configurationPending.value_or(false)) {
                      return;
                  }
                  context.onModel([this, &project, &store] {
                      publish(preferences_, store.completeProjectConfiguration(project),
                              &WorkspaceModel::preferencesChanged);
                  });
              };
              const ConfigurationRecovery recovery = facade->apply(text, draft, nginxContext, pid, reload, commit);
              context.output(journalLine(recovery));
              context.onModel([this, &project, &recovery] {
                  recordSiteResult(project.id, recovery.state);
                  setConfigurationProject(std::nullopt);
                  publish(draft_, std::optional<ConfigurationDraft>(), &WorkspaceModel::draftChanged);
              });
              return recovery.state + ".";
          });
}

} // namespace fenmarl
