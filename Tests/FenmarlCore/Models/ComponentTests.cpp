/*
 * Checks the rules that turn text into components, service states and actions, and back again,
 * using tables of literal inputs with exact expected answers. Recognising a formula's component is
 * tested apart from what is supported for it, so a name can be known and still be refused
 * everywhere. The later tests cover which states count as active, when a Homebrew installation is
 * native, and what makes two installations the same. The tests share no state.
 */
#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/ServiceStatus.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

// One formula name with the answers of the four rules. The fields are independent: a name can have
// a component while the three flags are false, as "php@8" does.
struct FormulaCase {
    const char* formula;
    std::optional<Component> component;
    bool installation;
    bool service;
    bool postgreSQLService;
};

TEST(ComponentRules, ClassifyFormulaNames) {
    const FormulaCase cases[] = {
        {"nginx", Component::nginx, true, true, false},
        {"Nginx", std::nullopt, false, false, false},
        {"php", Component::php, true, true, false},
        {"php@8.3", Component::php, true, true, false},
        {"php@8", Component::php, false, false, false},
        {"php@8.3\n", Component::php, false, false, false},
        {"mysql@8.4", Component::mysql, true, true, false},
        {"mysql-client", Component::mysql, false, false, false},
        {"percona-server", Component::percona, true, false, false},
        {"percona-server@8.0", Component::percona, true, false, false},
        {"httpd", Component::apache, true, false, false},
        {"apache", Component::apache, false, false, false},
        {"mariadb@11.4", Component::mariadb, true, false, false},
        {"composer", Component::composer, true, false, false},
        {"composer@2", Component::composer, false, false, false},
        {"postgresql", Component::postgresql, true, false, true},
        {"postgresql@17", Component::postgresql, true, false, true},
        {"postgresql@16.2", Component::postgresql, false, false, false},
        {"python@3.12", Component::python, false, false, false},
        {"node", std::nullopt, false, false, false},
        {"@php", Component::php, false, false, false},
        {"@", std::nullopt, false, false, false},
        {"", std::nullopt, false, false, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.formula);
        EXPECT_EQ(ComponentRules::identify(entry.formula), entry.component);
        EXPECT_EQ(ComponentRules::supportsInstallation(entry.formula), entry.installation);
        EXPECT_EQ(ComponentRules::supportsService(entry.formula), entry.service);
        EXPECT_EQ(ComponentRules::supportsPostgreSQLService(entry.formula), entry.postgreSQLService);
    }
}

TEST(Component, RawValuesAreExactAndRoundTrip) {
    const auto components = allComponents();
    // This has to be an ASSERT: front() and back() on an empty vector are undefined, so the test
    // must stop here if the list is empty.
    ASSERT_EQ(components.size(), 10U);
    EXPECT_EQ(components.front(), Component::nginx);
    EXPECT_EQ(components.back(), Component::composer);
    for (const auto component : components) {
        EXPECT_EQ(componentFromRawValue(rawValue(component)), component);
    }
    EXPECT_EQ(componentFromRawValue("MySQL"), std::nullopt);
    EXPECT_EQ(title(Component::percona), "Percona Server");
    // The MySQL family is narrower than the database servers: PostgreSQL belongs to the second
    // group only.
    EXPECT_TRUE(isMySQLFamily(Component::mariadb));
    EXPECT_FALSE(isMySQLFamily(Component::postgresql));
    EXPECT_TRUE(isDatabaseServer(Component::postgresql));
}

// Parsing takes the displayed text, not the enumerator's name. StartupPolicy::manual is shown as
// "On demand", so "manual" gives nothing, and "ready" fails on its letter case alone.
TEST(ServiceEnumerations, ParseDisplayTextsExactly) {
    EXPECT_EQ(serviceStateFromRawValue("Ready"), ServiceState::ready);
    EXPECT_EQ(serviceStateFromRawValue("ready"), std::nullopt);
    EXPECT_EQ(startupPolicyFromRawValue("On demand"), StartupPolicy::manual);
    EXPECT_EQ(startupPolicyFromRawValue("manual"), std::nullopt);
    EXPECT_EQ(rawValue(ServiceAction::disableLogin), "Disable start at login");
    EXPECT_EQ(serviceActionFromRawValue("Start at login"), ServiceAction::enableLogin);

    // An unhealthy service still counts as active, while failed and unknown do not.
    const std::pair<ServiceState, bool> activity[] = {
        {ServiceState::stopped, false}, {ServiceState::starting, true},  {ServiceState::running, true},
        {ServiceState::ready, true},    {ServiceState::unhealthy, true}, {ServiceState::failed, false},
        {ServiceState::unknown, false},
    };
    for (const auto& [state, expected] : activity) {
        EXPECT_EQ(active(state), expected) << rawValue(state);
        EXPECT_EQ(serviceStateFromRawValue(rawValue(state)), state);
    }
}

TEST(Brew, NativeOnlyForLowerCaseArm64) {
    // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
    // commas into several macro arguments.
    EXPECT_TRUE((Brew{"/opt/homebrew/bin/brew", "/opt/homebrew", "arm64"}.native()));
    EXPECT_FALSE((Brew{"/opt/homebrew/bin/brew", "/opt/homebrew", "ARM64"}.native()));
    EXPECT_FALSE((Brew{"/usr/local/bin/brew", "/usr/local", "x86_64"}.native()));
}

TEST(Installation, IdentityIsProviderAndFormulaWhileEqualityCoversEverything) {
    Installation first;
    first.component = Component::php;
    first.formula = "php@8.3";
    first.providerID = "/opt/homebrew";
    first.service = Service{.label = "homebrew.mxcl.php@8.3", .state = ServiceState::running};
    Installation second = first;
    // Only the nested service state changes, so the ids, built from provider and formula, stay
    // equal while the comparison must look inside the optional service to tell the two apart.
    second.service->state = ServiceState::stopped;

    EXPECT_EQ(first.id(), "/opt/homebrew:php@8.3");
    EXPECT_EQ(first.id(), second.id());
    EXPECT_NE(first, second);
}

} // namespace
} // namespace fenmarl
