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

// How the site's Nginx and PHP-FPM run now.
struct FreshServices {
    Installation nginx;
    NginxContext nginxContext;
    FPMContext fpmContext;
};

// Re-reads Nginx and PHP at once, each followed by its context: neither read needs the other's
// answer. The errors still come in the order of the steps, whichever read ends first: Nginx's
// re-read, then PHP's, then the Nginx context, then the PHP-FPM context. Every read has ended when
// this returns or throws (the futures of std::async wait for their threads).
FreshServices readServices(WorkspaceFacade& facade, const SiteInstallations& found) {
    auto nginx = std::async(std::launch::async, [&facade, &found] { return facade.current(found.nginx); }).share();
    auto php = std::async(std::launch::async, [&facade, &found] { return facade.current(found.php); }).share();
    auto nginxContext = std::async(std::launch::async, [&facade, nginx] { return facade.nginxContext(nginx.get()); });
    auto fpmContext = std::async(std::launch::async, [&facade, php] { return facade.fpmContext(php.get()); });
    Installation freshNginx = nginx.get();
    php.get(); // its error comes before either context's
    NginxContext freshContext = nginxContext.get();
    return FreshServices{
        .nginx = std::move(freshNginx), .nginxContext = std::move(freshContext), .fpmContext = fpmContext.get()};
}

// A service the transaction may reload, or confirm stopped, without guessing.
constexpr const char* reviewReady = "Project configuration is ready to review.";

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
    // A review closed while its draft was read is over by the time the read ends.
    const auto readEnded = [this] {
        if (!configurationProject_) {
            dropStaleReviewStatus();
        }
    };
    begin("Reading project configuration", false, false, readEnded, {},
          [this, facade = services_.facade,
           project = std::move(project)](const OperationContext& context) -> std::string {
              const std::optional<SiteInstallations> found =
                  context.onModel([this, &project] { return siteInstallations(snapshot_, project); });
              if (!found) {
                  throw FenmarlError("Install the project’s selected Nginx and PHP formulae.");
              }
              const FreshServices fresh = readServices(*facade, *found);
              if (!fresh.fpmContext.endpoint) {
                  throw FenmarlError("The selected PHP-FPM configuration does not yield one usable local endpoint.");
              }
              ConfigurationDraft draft = facade->draft(project, fresh.nginxContext, *fresh.fpmContext.endpoint);
              context.onModel([this, draft = std::move(draft)]() mutable {
                  publish(draft_, std::optional<ConfigurationDraft>(std::move(draft)), &WorkspaceModel::draftChanged);
              });
              return reviewReady;
          });
}

void WorkspaceModel::dropStaleReviewStatus() {
    if (!operation_ && status_ == reviewReady) {
        publish(status_, std::string("Configuration review closed. Nothing was applied."),
                &WorkspaceModel::statusChanged);
    }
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
              const FreshServices fresh = readServices(*facade, *found);
              const Installation& nginx = fresh.nginx;
              const NginxContext& nginxContext = fresh.nginxContext;
              if (!fresh.fpmContext.endpoint) {
                  throw FenmarlError(configurationChanged);
              }
              // The block the services call for now must be the one reviewed; the editor's text may
              // differ from both.
              if (facade->draft(project, nginxContext, *fresh.fpmContext.endpoint).generated != draft.generated ||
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
