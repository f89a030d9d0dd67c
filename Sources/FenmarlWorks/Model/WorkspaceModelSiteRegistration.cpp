// Bringing a site into the registry: an existing folder, or one built from a starter first.

#include <algorithm>
#include <exception>
#include <utility>

#include <QMetaObject>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

// Used for a busy model and for a missing or incomplete installation.
constexpr const char* starterRefusal = "Select Homebrew PHP-FPM and Nginx before creating this site.";

// Returns a copy, so the result stays valid after the searched list is gone; an unknown ID gives
// nothing.
std::optional<Installation> firstWithID(const std::vector<Installation>& installations, const std::string& id) {
    const auto found = std::find_if(installations.begin(), installations.end(),
                                    [&id](const Installation& each) { return each.id() == id; });
    return found == installations.end() ? std::nullopt : std::optional<Installation>(*found);
}

std::string sharedAddressSentence(int port) {
    return "This hostname or one of its aliases is already registered on port " + std::to_string(port) + ".";
}

} // namespace

// Refusals are thrown straight to the caller, as no operation is begun here. The site is validated
// and its port checked before completeRegistration writes to the store, so a rejected site leaves
// no trace.
void WorkspaceModel::registerProject(Project project, bool makePortDefault) {
    if (!mayBegin(true)) {
        throw FenmarlError("The project cannot be saved while another operation is active.");
    }
    ProjectConfiguration::validate(project);
    LocalHTTPPort::requireUnprivilegedAccess(project.httpPort);
    completeRegistration(std::move(project), makePortDefault);
}

// Everything that can be refused beforehand is checked before begin, so the caller gets the
// exception and no files are created. The action then builds the folder and registers it, in that
// order.
void WorkspaceModel::createStarterSite(Project project, SiteStarter starter, bool makePortDefault) {
    // A busy model gets the same sentence as a missing installation: the sheet cannot go on either way.
    if (!mayBegin(true)) {
        throw FenmarlError(starterRefusal);
    }
    const std::optional<Installation> php = firstWithID(eligiblePHP(), project.phpID);
    const std::optional<Installation> nginx = firstWithID(eligibleNginx(), project.nginxID);
    // The action below dereferences php->executable and nginx->brew without asking again, so both
    // must be present here.
    if (!php || !php->executable || !nginx || !nginx->brew) {
        throw FenmarlError(starterRefusal);
    }
    const std::optional<Installation> composerInstallation = composer();
    // A missing Composer stops only the starters that require it. When it is installed, its path
    // is passed on for the others too.
    if (requiresComposer(starter) && !composerInstallation) {
        throw FenmarlError("Install Composer through Install Tool.");
    }
    // Read afresh from the store instead of from preferences_, so a site that another running copy
    // has registered is counted as well.
    const Preferences stored = services_.store.load();
    // Checked before any file is written: otherwise the folder could be built for an address that
    // is already taken. A site sharing a hostname or alias on port 8080, for example, is refused
    // with a sentence naming 8080.
    if (std::any_of(stored.projects.begin(), stored.projects.end(),
                    [&project](const Project& each) { return each.sharesHTTPAddress(project); })) {
        throw FenmarlError(sharedAddressSentence(project.httpPort));
    }

    const std::string starterTitle = title(starter);
    std::optional<std::string> composerPath;
    if (composerInstallation) {
        composerPath = composerInstallation->executable;
    }
    begin(
        "Creating " + starterTitle + " site", true, false, [this] { setProjectSheet(false); }, {},
        [this, facade = services_.facade, project = std::move(project), starter, starterTitle,
         phpPath = *php->executable, composerPath, prefix = nginx->brew->prefix,
         makePortDefault](const OperationContext& context) -> std::string {
            // If this throws, the registration below is not reached, so a site whose creation
            // failed does not enter the registry.
            facade->createStarterSite(starter, project, phpPath, composerPath, prefix, context.output);
            try {
                // completeRegistration changes the model and emits its signals, so the action has
                // to run it through onModel.
                context.onModel([this, &project, makePortDefault] { completeRegistration(project, makePortDefault); });
            } catch (const std::exception& error) {
                // The folder is complete and stays; only its registration is missing.
                throw FenmarlError("Project files were created at " + project.directory +
                                   ". Register that folder using Add Site. " + error.what());
            }
            return starterTitle + " site created. Apply its Nginx configuration to continue.";
        });
}

// Shared by registerProject and the end of createStarterSite. The store is written first: if
// addProject throws, the model still shows its previous registry, section and status.
void WorkspaceModel::completeRegistration(Project project, bool makePortDefault) {
    // Set whatever the caller passed, because no server block has been applied yet. apply looks at
    // this flag when it commits and completes the registration only for a pending site.
    project.configurationPending = true;
    Preferences saved = services_.store.addProject(project, makePortDefault);
    publish(preferences_, std::move(saved), &WorkspaceModel::preferencesChanged);
    registeredSiteReview_ = project;
    setSearch({});
    setSection(Section::sites);
    // Detects the new site's framework and environments; not awaited.
    QMetaObject::invokeMethod(
        this, [this] { refreshProjectDetails({}); }, Qt::QueuedConnection);
    record("Registered " + project.hostname + ".");
    publish(status_, std::string("Site registered. Review its configuration to continue."),
            &WorkspaceModel::statusChanged);
}

// Keeps one sentence per site: a newer result replaces the older one. It changes model state, so
// actions such as verify, open and apply call it through onModel.
void WorkspaceModel::recordSiteResult(const Uuid& site, std::string text) {
    SiteResultMap results = siteResults_;
    results[site] = std::move(text);
    publish(siteResults_, std::move(results), &WorkspaceModel::siteResultsChanged);
}

} // namespace fenmarl
