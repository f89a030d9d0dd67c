// The database sheet's use cases: starting PostgreSQL, creating a database with its login, and
// saving or removing a site's database link.

#include <algorithm>
#include <exception>
#include <utility>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"
#include "FenmarlWorks/Model/SiteOutcomes.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

// Starts PostgreSQL, checks whether it accepts connections, and creates databases and records
// their link on a site. The two long jobs go through begin(), and the creation job hands its
// changes to model state back through context.onModel; the check goes straight to the workers. A
// site link is written to the store first, and preferences_ is published from what the store
// returned, so the screen does not run ahead of the saved file. While another operation blocks a
// start, startPostgreSQL answers through its completion, whereas createDatabase and
// saveDatabaseLink throw.
std::vector<Installation> WorkspaceModel::postgreSQLInstallations() const {
    std::vector<Installation> servers;
    std::copy_if(snapshot_.installed.begin(), snapshot_.installed.end(), std::back_inserter(servers),
                 startablePostgreSQL);
    return servers;
}

// The completion receives either a status text or a FenmarlError. On a refusal it runs before this
// method returns, so a caller must be ready for it at once.
void WorkspaceModel::startPostgreSQL(Installation installation, std::string endpoint,
                                     std::function<void(PostgreSQLStart)> completion) {
    if (!mayBegin(true)) {
        completion(FenmarlError("Wait for the current operation before starting PostgreSQL."));
        return;
    }
    std::string title = "Starting " + installation.formula;
    // The success callback reads status_ when it runs, not when the job is queued, so it passes on
    // the text that is current at that moment.
    begin(
        std::move(title), true, false, [this, completion] { completion(status_); },
        [completion](const std::string& text) { completion(FenmarlError(text)); },
        [facade = services_.facade, installation = std::move(installation),
         endpoint = std::move(endpoint)](const OperationContext& context) {
            return facade->startPostgreSQL(installation, endpoint, context.output);
        });
}

// Skips mayBegin and begin, so a check can run beside an operation and leaves status_ alone. The
// worker holds the facade and the relay but not the model; the completion is posted through the
// relay and does not run on the worker.
void WorkspaceModel::checkPostgreSQL(Installation installation, std::string endpoint,
                                     std::function<void(std::optional<std::string>)> completion) {
    workers_.run([facade = services_.facade, relay = relay_, installation = std::move(installation),
                  endpoint = std::move(endpoint), completion = std::move(completion)] {
        std::optional<std::string> sentence = facade->acceptingPostgreSQL(installation, endpoint);
        relay->post([completion, sentence = std::move(sentence)] { completion(sentence); });
    });
}

// The two early checks throw to the caller before anything starts. Failures inside the job arrive
// through databaseCreationError_ instead, so a caller has to handle both ways.
void WorkspaceModel::createDatabase(DatabaseCreation creation, Project project) {
    if (!mayBegin(true)) {
        throw FenmarlError("Wait for the current operation before creating a database.");
    }
    // Looked up here because snapshot_ belongs to the model; the worker gets its own copy of the
    // result and does not read the snapshot.
    std::optional<std::string> client = DatabaseProvisioner::client(creation.link.engine, snapshot_.installed);
    if (!client) {
        throw FenmarlError("Install the native Homebrew client for this database engine.");
    }
    // Clears the message of an earlier attempt only after both checks passed, so a refused call
    // leaves it standing.
    publish(databaseCreationError_, std::optional<std::string>(), &WorkspaceModel::databaseCreationErrorChanged);
    std::string title = "Creating database for " + project.hostname;
    begin(
        std::move(title), true, false, [this] { setDatabaseProject(std::nullopt); }, {},
        [this, creation = std::move(creation), project = std::move(project),
         client = std::move(*client)](const OperationContext& context) -> std::string {
            try {
                // The sheet's copy must still be the registered site, or the link would land on a
                // site the user did not see.
                const Preferences stored = services_.store.load();
                // Compares the whole Project with a fresh load from the store, not with
                // preferences_, so a change saved elsewhere is noticed before a database is
                // created.
                if (std::find(stored.projects.begin(), stored.projects.end(), project) == stored.projects.end()) {
                    throw FenmarlError("The site registration changed. Reopen the Database Link sheet.");
                }
                // Comes before the link is saved, so a failure here leaves the site's stored link
                // untouched.
                const SiteDatabase link = services_.facade->createDatabase(creation, client, context.output);
                Preferences saved;
                try {
                    saved = services_.store.changeProjectDatabase(project, link);
                } catch (const std::exception&) {
                    // The database stays: the user links it by hand instead of losing it.
                    throw FenmarlError("The database and login are ready. Kestrow could not save the site link. "
                                       "Reopen the sheet and use Link Existing to record it.");
                }
                context.onModel([this, saved = std::move(saved)]() mutable {
                    publish(preferences_, std::move(saved), &WorkspaceModel::preferencesChanged);
                });
                return createdDatabaseResult(link, project.hostname);
            } catch (const std::exception& error) {
                // Also receives the two errors thrown above. The text goes through
                // Redaction::clean before it is published.
                context.onModel([this, text = Redaction::clean(error.what())] {
                    publish(databaseCreationError_, std::optional<std::string>(text),
                            &WorkspaceModel::databaseCreationErrorChanged);
                });
                // Thrown on so that begin() still sees a failed job; the success callback would
                // otherwise drop the sheet's project.
                throw;
            }
        });
}

// Runs entirely on the calling thread, and an empty link removes the stored one. If the store
// throws, the error reaches the caller and neither preferences_ nor status_ has changed.
void WorkspaceModel::saveDatabaseLink(const Project& project, std::optional<SiteDatabase> link) {
    if (!mayBegin(true)) {
        throw FenmarlError("Wait for the current operation before saving the database link.");
    }
    Preferences saved = services_.store.changeProjectDatabase(project, link);
    publish(preferences_, std::move(saved), &WorkspaceModel::preferencesChanged);
    const std::string line = link ? "Database link saved." : "Database link removed.";
    publish(status_, line, &WorkspaceModel::statusChanged);
    record(line);
}

} // namespace fenmarl
