// Removing a site: its server block and then its registration, or the registration alone.

#include <exception>
#include <utility>

#include <QMetaObject>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/Model/SiteOutcomes.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

// The error of an earlier attempt is cleared before the site is set, so the new review does not
// begin with it.
void WorkspaceModel::reviewRemoval(Project project) {
    publish(removalError_, std::optional<std::string>(), &WorkspaceModel::removalErrorChanged);
    setRemovingProject(std::move(project));
}

// Both ways of removing end in the same unregisterStep: called directly for the registration
// alone, or handed to removeSite when the server block goes too.
void WorkspaceModel::remove(Project project, bool registrationOnly) {
    publish(removalError_, std::optional<std::string>(), &WorkspaceModel::removalErrorChanged);
    std::string title = "Removing " + project.hostname;
    begin(std::move(title), true, false, {}, {},
          [this, project = std::move(project), registrationOnly](const OperationContext& context) -> std::string {
              try {
                  // unregister changes the model and emits signals, so it goes through onModel. An
                  // exception from the store comes back out of this step to whoever called it.
                  const auto unregisterStep = [this, &context, &project] {
                      context.onModel([this, &project] { unregister(project); });
                  };
                  if (registrationOnly) {
                      // The site's Nginx may be gone already: nothing of it is asked.
                      unregisterStep();
                      return "Removed the registration for " + project.hostname + ".";
                  }
                  // Throws when the site's Nginx is not installed or cannot be safely reloaded.
                  // Such a site can still be removed with registrationOnly, which returns before
                  // this point.
                  const SiteServer server = siteServer(project, context);
                  const std::optional<ConfigurationRecovery> recovery =
                      services_.facade->removeSite(project, server.context, server.pid, server.reload, unregisterStep);
                  // An empty recovery means there is nothing to journal. removalResult gets it
                  // either way and words the two cases.
                  if (recovery) {
                      context.output(journalLine(*recovery));
                  }
                  return removalResult(project.hostname, recovery);
              } catch (const std::exception& error) {
                  context.onModel([this, text = Redaction::clean(error.what())] {
                      publish(removalError_, std::optional<std::string>(text), &WorkspaceModel::removalErrorChanged);
                  });
                  // The operation has to fail too; the text in removalError_ alone would not end
                  // it as a failure.
                  throw;
              }
          });
}

// The store comes first: if removeProject throws, the site, its result and the removal under
// review all stay in the model.
void WorkspaceModel::unregister(const Project& project) {
    Preferences saved = services_.store.removeProject(project);
    publish(preferences_, std::move(saved), &WorkspaceModel::preferencesChanged);
    // The site's last result goes with it; otherwise the map would keep an entry for an ID that is
    // no longer registered.
    SiteResultMap results = siteResults_;
    results.erase(project.id);
    publish(siteResults_, std::move(results), &WorkspaceModel::siteResultsChanged);
    // Ends the review only after the registration is gone, so a failed removal still has its site
    // to show beside removalError_.
    setRemovingProject(std::nullopt);
    // Not awaited: the removal's result does not depend on the details of the remaining sites.
    QMetaObject::invokeMethod(
        this, [this] { refreshProjectDetails({}); }, Qt::QueuedConnection);
}

} // namespace fenmarl
