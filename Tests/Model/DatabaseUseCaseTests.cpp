// The site database use cases on the scripted facade and the real preferences file: starting
// PostgreSQL, creating a database and its login, and saving a site's link.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

using PostgreSQLStart = WorkspaceModel::PostgreSQLStart;

class DatabaseUseCaseTests : public ModelFixture {
protected:
    DatabaseUseCaseTests() {
        // The provisioner looks for the client program in the keg's bin folder.
        postgresql.stableRoot = kegs.path() + "/postgresql@17";
        postgresql.serviceExecutable = postgresql.stableRoot + "/bin/postgres";
        std::filesystem::create_directories(postgresql.stableRoot + "/bin");
        writeFile(postgresql.stableRoot + "/bin/psql", "#!/bin/sh\n");
        std::filesystem::permissions(postgresql.stableRoot + "/bin/psql", std::filesystem::perms::owner_all);
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    }

    WorkspaceModel& modelWithShop(uid_t user = ordinaryUser) {
        Preferences preferences;
        preferences.projects = {shop};
        store.save(preferences);
        WorkspaceModel& model = makeModel(user);
        Snapshot snapshot;
        snapshot.installed = {postgresql};
        snapshot.checkedAt = now;
        WorkspaceModelTesting::replaceDiscovery(model, snapshot);
        return model;
    }

    DatabaseCreation creation(DatabaseEngine engine = DatabaseEngine::postgresql) const {
        return DatabaseCreation(engine, "shop", "127.0.0.1:5432", "postgres", "", "shop", "s3cret-Pass");
    }

    static std::string thrownBy(const std::function<void()>& call) {
        try {
            call();
        } catch (const FenmarlError& error) {
            return error.message();
        }
        return "nothing thrown";
    }

    TemporaryDirectory kegs;
    Installation postgresql = nativeKeg(Component::postgresql, "postgresql@17", "17.2", "psql");
    Project shop = Project::make("Shop", "/work/shop", "/work/shop/public", "shop.test", 8080, "/opt/homebrew:php",
                                 "/opt/homebrew:nginx");
};

TEST_F(DatabaseUseCaseTests, ABusyModelRefusesEachMemberWithItsOwnSentenceAndStartsNothing) {
    struct Busy {
        std::string name;
        bool unreadablePreferences;
        uid_t user;
        std::function<void(WorkspaceModel&)> start;
    };
    const std::vector<Busy> states = {
        {"an operation", false, ordinaryUser,
         [this](WorkspaceModel& m) {
             m.startPostgreSQL(postgresql, "127.0.0.1:5432", [](PostgreSQLStart) {});
             facade->startPostgreSQLCalls.next(); // left unanswered: the operation runs on
         }},
        {"a discovery", false, ordinaryUser, [](WorkspaceModel& m) { m.refresh(); }},
        {"unreadable preferences", true, ordinaryUser, [](WorkspaceModel&) {}},
        {"root", false, 0, [](WorkspaceModel&) {}},
    };
    for (const Busy& state : states) {
        SCOPED_TRACE(state.name);
        WorkspaceModel& model = modelWithShop(state.user);
        if (state.unreadablePreferences) {
            writeFile(store.preferencesPath(), "[]");
            makeModel();
        }
        WorkspaceModel& busy = state.unreadablePreferences ? this->model() : model;
        state.start(busy);
        const int started = facade->startPostgreSQLCalls.count();
        const std::optional<std::string> creationError = busy.databaseCreationError();

        std::optional<PostgreSQLStart> answer;
        busy.startPostgreSQL(postgresql, "127.0.0.1:5432", [&](PostgreSQLStart result) { answer = result; });
        ASSERT_TRUE(answer.has_value()); // before the call returned
        ASSERT_TRUE(std::holds_alternative<FenmarlError>(*answer));
        EXPECT_EQ(std::get<FenmarlError>(*answer).message(),
                  "Wait for the current operation before starting PostgreSQL.");
        EXPECT_EQ(thrownBy([&] { busy.createDatabase(creation(), shop); }),
                  "Wait for the current operation before creating a database.");
        EXPECT_EQ(thrownBy([&] { busy.saveDatabaseLink(shop, std::nullopt); }),
                  "Wait for the current operation before saving the database link.");
        runPendingEvents();
        EXPECT_EQ(facade->startPostgreSQLCalls.count(), started);
        EXPECT_EQ(facade->createDatabaseCalls.count(), 0);
        EXPECT_EQ(busy.databaseCreationError(), creationError);
        facade->close();
        destroyModel();
        facade = std::make_shared<FakeWorkspaceFacade>();
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    }
}

TEST_F(DatabaseUseCaseTests, StartingPostgreSQLAnswersTheCleanedStatusOnceTheOperationEnded) {
    WorkspaceModel& model = modelWithShop();
    EXPECT_EQ(model.postgreSQLInstallations().size(), 1U);
    facade->startPostgreSQLCalls.answer([](const Installation&, const std::string& endpoint, const LineSink& output) {
        output("waiting for " + endpoint);
        return "PostgreSQL is accepting connections at " + endpoint + ".";
    });
    std::vector<PostgreSQLStart> answers;
    model.startPostgreSQL(postgresql, "postgres://shop:hunter2@127.0.0.1:5432",
                          [&](PostgreSQLStart result) { answers.push_back(result); });
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(model.operation(), "Starting postgresql@17");
    waitUntilIdle();

    const std::string sentence = "PostgreSQL is accepting connections at postgres://[redacted]@127.0.0.1:5432.";
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(std::get<std::string>(answers[0]), sentence);
    EXPECT_EQ(model.status(), sentence);
    for (const Activity& activity : model.activity()) {
        EXPECT_EQ(activity.line.find("hunter2"), std::string::npos) << activity.line;
    }

    facade->startPostgreSQLCalls.answer([](const Installation&, const std::string&, const LineSink&) -> std::string {
        throw FenmarlError("PostgreSQL did not accept postgres://shop:hunter2@127.0.0.1:5432 in time.");
    });
    model.startPostgreSQL(postgresql, "127.0.0.1:5432", [&](PostgreSQLStart result) { answers.push_back(result); });
    waitUntilIdle();
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_EQ(std::get<FenmarlError>(answers[1]).message(),
              "PostgreSQL did not accept postgres://[redacted]@127.0.0.1:5432 in time.");
    EXPECT_TRUE(model.operationFailed());
}

TEST_F(DatabaseUseCaseTests, AnEngineWithoutANativeClientIsRefusedBeforeAnyOperation) {
    WorkspaceModel& model = modelWithShop();
    // An earlier creation failed: its error must stay on the sheet through the refusals.
    const Project stale = shop;
    store.changeProjectPort(shop, 9090);
    model.createDatabase(creation(), stale);
    waitUntilIdle();
    const std::optional<std::string> earlier = model.databaseCreationError();
    ASSERT_TRUE(earlier.has_value());
    for (const DatabaseEngine engine :
         {DatabaseEngine::mariadb, DatabaseEngine::percona, DatabaseEngine::sqlite, DatabaseEngine::mysql}) {
        SiteDatabase link{.engine = engine, .name = "shop", .endpoint = "127.0.0.1:3306", .username = "shop"};
        DatabaseCreation request = creation();
        request.link = link;
        EXPECT_EQ(thrownBy([&] { model.createDatabase(request, shop); }),
                  "Install the native Homebrew client for this database engine.");
    }
    EXPECT_FALSE(model.operation().has_value());
    EXPECT_EQ(model.databaseCreationError(), earlier);
}

TEST_F(DatabaseUseCaseTests, ACreationRecordsTheLinkAndClosesTheSheet) {
    WorkspaceModel& model = modelWithShop();
    model.setDatabaseProject(shop);
    std::string clientUsed;
    facade->createDatabaseCalls.answer(
        [&](const DatabaseCreation& request, const std::string& client, const LineSink& output) {
            clientUsed = client;
            output("Created login shop.");
            SiteDatabase link = request.link;
            link.name.reset(); // the sentence must not depend on a name
            return link;
        });
    model.createDatabase(creation(), shop);
    EXPECT_EQ(model.operation(), "Creating database for shop.test");
    waitUntilIdle();

    EXPECT_EQ(model.status(), "Created and linked the database for shop.test.");
    EXPECT_EQ(clientUsed, postgresql.stableRoot + "/bin/psql");
    EXPECT_FALSE(model.databaseProject().has_value());
    EXPECT_FALSE(model.databaseCreationError().has_value());
    ASSERT_TRUE(store.load().projects[0].databaseLink.has_value());
    EXPECT_EQ(store.load().projects[0].databaseLink->endpoint, "127.0.0.1:5432");
    EXPECT_EQ(model.preferences().projects, store.load().projects);
}

TEST_F(DatabaseUseCaseTests, ACreationFailsWithItsSentenceInTheStatusAndTheSheet) {
    struct Case {
        std::string name;
        std::function<void()> before;       // runs before the operation starts
        std::function<void()> duringClient; // runs while the database is made
        std::string sentence;
        int clientRuns;
    };
    const std::vector<Case> cases = {
        {"registration edited elsewhere", [this] { store.changeProjectPort(shop, 9090); }, [] {},
         "The site registration changed. Reopen the Database Link sheet.", 0},
        {"link cannot be saved", [] {}, [this] { store.changeProjectPort(shop, 9090); },
         "The database and login are ready. Kestrow could not save the site link. Reopen the sheet and use Link "
         "Existing to record it.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade->close();
        facade = std::make_shared<FakeWorkspaceFacade>();
        facade->createDatabaseCalls.answer([&](const DatabaseCreation& request, const std::string&, const LineSink&) {
            c.duringClient();
            return request.link;
        });
        WorkspaceModel& model = modelWithShop();
        model.setDatabaseProject(shop);
        c.before();
        model.createDatabase(creation(), shop);
        waitUntilIdle();

        EXPECT_TRUE(model.operationFailed());
        EXPECT_EQ(model.status(), c.sentence);
        EXPECT_EQ(model.databaseCreationError(), c.sentence);
        EXPECT_TRUE(model.databaseProject().has_value());
        EXPECT_EQ(facade->createDatabaseCalls.count(), c.clientRuns);
        EXPECT_FALSE(store.load().projects[0].databaseLink.has_value());
    }
}

TEST_F(DatabaseUseCaseTests, SavingOrRemovingALinkIsAShortEditOutsideTheRunner) {
    WorkspaceModel& model = modelWithShop();
    // A failed operation before: the edit must leave its mark alone.
    facade->startPostgreSQLCalls.answer([](const Installation&, const std::string&, const LineSink&) -> std::string {
        throw FenmarlError("PostgreSQL did not start.");
    });
    model.startPostgreSQL(postgresql, "127.0.0.1:5432", [](PostgreSQLStart) {});
    waitUntilIdle();
    ASSERT_TRUE(model.operationFailed());

    const SiteDatabase link{
        .engine = DatabaseEngine::postgresql, .name = "shop", .endpoint = "127.0.0.1:5432", .username = "shop"};
    model.saveDatabaseLink(shop, link);
    EXPECT_EQ(model.status(), "Database link saved.");
    EXPECT_EQ(model.activity().back().line, "Database link saved.");
    EXPECT_TRUE(model.operationFailed());
    EXPECT_FALSE(model.operation().has_value());
    EXPECT_EQ(store.load().projects[0].databaseLink, link);

    const Project linked = store.load().projects[0];
    model.saveDatabaseLink(linked, std::nullopt);
    EXPECT_EQ(model.status(), "Database link removed.");
    EXPECT_FALSE(store.load().projects[0].databaseLink.has_value());
    EXPECT_EQ(model.preferences().projects, store.load().projects);

    // The sheet's copy is stale now: the state store's own sentence reaches the caller.
    EXPECT_EQ(thrownBy([&] { model.saveDatabaseLink(linked, link); }),
              "The site registration changed. Reopen Kestrow and try again.");
    EXPECT_EQ(model.status(), "Database link removed.");
}

} // namespace
} // namespace fenmarl::testing
