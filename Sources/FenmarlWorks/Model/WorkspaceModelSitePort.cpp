// Moving a site to another HTTP port, and finding the Nginx that serves a site.

#include <exception>
#include <utility>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/Model/SiteOutcomes.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

// Gathers what a change to a site's server block needs: the Nginx context, its process ID if it
// runs, and a matching reload. prepareHTTPS, changePort and remove call it inside their try
// blocks, so the sentences thrown here also reach their error fields.
WorkspaceModel::SiteServer WorkspaceModel::siteServer(const Project& project, const OperationContext& context) const {
    const std::optional<Installation> nginx = context.onModel([this, id = project.nginxID] { return item(id); });
    if (!nginx) {
        throw FenmarlError("The selected Nginx installation is unavailable. Refresh discovery or install Nginx.");
    }
    const std::shared_ptr<WorkspaceFacade> facade = services_.facade;
    // The snapshot only tells which installation is meant. The service may have started or stopped
    // since, so the context and the process ID come from this fresh read.
    const Installation fresh = facade->current(*nginx);
    // A process that cannot be signalled, or a state nobody can read, would leave the new block
    // unproven: neither a reload nor "stopped" could be confirmed.
    if (!safelyReloadable(fresh.service)) {
        throw FenmarlError("The selected Nginx service cannot be safely reloaded or confirmed stopped.");
    }
    SiteServer server{.context = facade->nginxContext(fresh), .pid = fresh.service->pid, .reload = {}};
    // A stopped Nginx leaves reload empty, and changePort later reads that as "nothing was
    // reloaded". The lambda holds its own copies of facade and fresh because it is called after
    // this function has returned.
    if (server.pid) {
        server.reload = [facade, fresh] { facade->reloadNginx(fresh); };
    }
    return server;
}

void WorkspaceModel::reviewPortChange(Project project) {
    publish(portChangeError_, std::optional<std::string>(), &WorkspaceModel::portChangeErrorChanged);
    setChangingProjectPort(std::move(project));
}

// Choosing the current port is no change and returns before anything is touched, even an error
// still on show. After a failure the sheet stays open whatever keepSheetOpen says, because only
// the success path closes it.
void WorkspaceModel::changePort(Project project, int port, bool keepSheetOpen) {
    if (port == project.httpPort) {
        return;
    }
    publish(portChangeError_, std::optional<std::string>(), &WorkspaceModel::portChangeErrorChanged);
    std::string title = "Changing the port for " + project.hostname;
    begin(std::move(title), true, false, {}, {},
          [this, project = std::move(project), port, keepSheetOpen](const OperationContext& context) -> std::string {
              // moved is the site as it will be, used for the clash check and the final address;
              // the facade and the store still get the old site plus the new port. Going from 8080
              // to 8081, portClash sees 8081 while changePort receives the site at 8080 and the
              // number 8081.
              Project moved = project;
              moved.httpPort = port;
              // Declared outside the try because the sentence below reads both. Every failure
              // rethrows, so server holds a value once the block is passed, while recovery may
              // still be empty.
              std::optional<ConfigurationRecovery> recovery;
              std::optional<SiteServer> server;
              try {
                  const std::vector<Project> registered = context.onModel([this] { return preferences_.projects; });
                  if (const std::optional<std::string> clash = portClash(moved, registered)) {
                      throw FenmarlError(*clash);
                  }
                  server = siteServer(project, context);
                  // Called by the facade as part of the port change. The store is written before
                  // the model is updated, so a failed write leaves preferences_ on the old port.
                  const auto save = [this, &context, &project, port] {
                      Preferences saved = services_.store.changeProjectPort(project, port);
                      context.onModel([this, saved = std::move(saved)]() mutable {
                          publish(preferences_, std::move(saved), &WorkspaceModel::preferencesChanged);
                      });
                  };
                  recovery =
                      services_.facade->changePort(project, port, server->context, server->pid, server->reload, save);
              } catch (const std::exception& error) {
                  context.onModel([this, text = Redaction::clean(error.what())] {
                      publish(portChangeError_, std::optional<std::string>(text),
                              &WorkspaceModel::portChangeErrorChanged);
                  });
                  throw;
              }
              if (recovery) {
                  context.output(journalLine(*recovery));
              }
              // Uses the new address when moved yields one and the bare hostname otherwise. The
              // two flags tell whether there was a configuration change to report and whether
              // Nginx was running to be reloaded.
              std::string sentence =
                  portChangeResult(moved.url().value_or(moved.hostname), recovery.has_value(), bool(server->reload));
              context.onModel([this, id = project.id, sentence, keepSheetOpen] {
                  // The map is copied, changed and published whole, so the change goes out with
                  // siteResultsChanged.
                  SiteResultMap results = siteResults_;
                  results[id] = sentence;
                  publish(siteResults_, std::move(results), &WorkspaceModel::siteResultsChanged);
                  if (!keepSheetOpen) {
                      setChangingProjectPort(std::nullopt);
                  }
              });
              return sentence;
          });
}

} // namespace fenmarl
