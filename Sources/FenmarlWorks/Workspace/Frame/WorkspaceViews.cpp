// Which view fills each slot of the workspace. A page or sheet whose library has not joined the
// build shows a placeholder; wiring a real one is its include and its line here, and its library in
// this folder's CMakeLists.txt.
#include "FenmarlWorks/Workspace/Frame/WorkspaceViews.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Frame/LaunchOverlayLayer.hpp"
#include "FenmarlWorks/Workspace/Frame/PlaceholderViews.hpp"
#include "FenmarlWorks/Widgets/SectionSymbol.hpp"

#ifdef FENMARL_WITH_FenmarlEnvironmentSetup
#include "FenmarlWorks/EnvironmentSetupSheet/EnvironmentSetupSheet.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlInspector
#include "FenmarlWorks/InspectorAndSheets/Inspector/InstallationInspector.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlPackageSheets
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewSheet.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlSiteSheets
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ChangeSitePortSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationReview.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/RemoveSiteSheet.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlInstallationViews
#include "FenmarlWorks/Workspace/Installations/ServicesPage.hpp"
#ifdef FENMARL_WITH_FenmarlInspector
#include "FenmarlWorks/Workspace/Installations/RuntimesPage.hpp"
#endif
#endif
#ifdef FENMARL_WITH_FenmarlSitePages
#include "FenmarlWorks/Workspace/Sites/OverviewPage.hpp"
#include "FenmarlWorks/Workspace/Sites/SitesPage.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlLaunchDiscovery
#include "FenmarlWorks/Workspace/LaunchDiscovery/InitialDiscoveryOverlay.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlHostnameSetup
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlSearch
#include "FenmarlWorks/Workspace/Search/SearchResults.hpp"
#include "FenmarlWorks/Workspace/Search/WorkspaceSearchField.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlSettingsPages
#include "FenmarlWorks/Workspace/Settings/LogsPage.hpp"
#ifdef FENMARL_WITH_FenmarlInspector
#include "FenmarlWorks/Workspace/Settings/SettingsPage.hpp"
#endif
#endif
#ifdef FENMARL_WITH_FenmarlUpdatesPage
#include "FenmarlWorks/Workspace/Updates/UpdatesPage.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlSiteDatabaseSheet
#include "FenmarlWorks/SiteDatabaseSheet/SiteDatabaseSheet.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlHTTPSSetup
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#endif
#ifdef FENMARL_WITH_FenmarlPort80Setup
#include "FenmarlWorks/Port80SetupView/Port80SetupView.hpp"
#include "FenmarlWorks/Port80SetupView/PortForwardingSettings.hpp"
#endif

namespace fenmarl {

namespace {

using SheetBuilder = std::function<QDialog*(WorkspaceModel&, const SheetSubject&, QWidget*)>;

#if defined(FENMARL_WITH_FenmarlSettingsPages) && defined(FENMARL_WITH_FenmarlInspector)
// Settings, with the panels of the port 80 and port 443 forwarders once they exist.
QWidget* makeSettings(WorkspaceModel& model) {
#ifdef FENMARL_WITH_FenmarlPort80Setup
    return new SettingsPage(model, nullptr, [&model](int port, int target) -> QWidget* {
        return new PortForwardingSettings(model, port == 80 ? BundledDaemon::http : BundledDaemon::https, port, target);
    });
#else
    return new SettingsPage(model);
#endif
}
#endif

QWidget* makePage(Section section, WorkspaceModel& model, WorkspaceViewState& state) {
    switch (section) {
#ifdef FENMARL_WITH_FenmarlInstallationViews
    case Section::services:
        return new ServicesPage(model, state);
#ifdef FENMARL_WITH_FenmarlInspector
    case Section::runtimes:
        return new RuntimesPage(model, state);
#endif
#endif
#ifdef FENMARL_WITH_FenmarlSitePages
    case Section::overview:
        return new OverviewPage(model, state);
    case Section::sites:
        return new SitesPage(model);
#endif
#ifdef FENMARL_WITH_FenmarlUpdatesPage
    case Section::updates:
        return new UpdatesPage(model);
#endif
#ifdef FENMARL_WITH_FenmarlSettingsPages
    case Section::logs:
        return new LogsPage(model);
#ifdef FENMARL_WITH_FenmarlInspector
    case Section::settings:
        return makeSettings(model);
#endif
#endif
    default:
        break;
    }
    (void)model;
    (void)state;
    return placeholderPage(QString::fromStdString(rawValue(section)), sectionSymbol(section));
}

[[maybe_unused]] QWidget* placeholderColumn(const QString& text) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 18, 16, 18);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    layout->addStretch(1);
    return column;
}

QWidget* makeInspector(WorkspaceModel& model) {
#ifdef FENMARL_WITH_FenmarlInspector
    return new InstallationInspector(model);
#else
    (void)model;
    return placeholderColumn(QStringLiteral("Inspector"));
#endif
}

QWidget* makeLaunchOverlay(WorkspaceModel& model, QWidget* parent) {
#ifdef FENMARL_WITH_FenmarlLaunchDiscovery
    return new InitialDiscoveryOverlay(model, parent);
#else
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(22, 18, 22, 18);
    auto* label = new QLabel(QStringLiteral("Discovering local tools…"));
    label->setFont(textStyleFont(*label, TextStyle::body, QFont::DemiBold));
    layout->addWidget(label);
    Panel* card = panel(content);
    card->setFixedWidth(360);
    return new LaunchOverlayLayer(model, card, parent);
#endif
}

QDialog* placeholderSheet(const QString& title, QWidget* parent) {
    return new PlaceholderSheet(title, parent);
}

QString siteTitle(const QString& prefix, const SheetSubject& subject) {
    const auto* project = std::get_if<Project>(&subject);
    return project ? prefix + QStringLiteral(" · ") + QString::fromStdString(project->hostname) : prefix;
}

// A sheet about a site: `build` gets the site held when the sheet opened.
template <typename Build> SheetBuilder siteSheet(Build build) {
    return [build](WorkspaceModel& model, const SheetSubject& subject, QWidget* parent) -> QDialog* {
        const auto* project = std::get_if<Project>(&subject);
        return project ? build(model, *project, parent) : nullptr;
    };
}

std::map<SheetKind, SheetBuilder> makeSheets() {
    std::map<SheetKind, SheetBuilder> sheets;
    // Placeholders first, replaced below by every sheet whose library joined.
    sheets[SheetKind::setup] = [](WorkspaceModel&, const SheetSubject&, QWidget* parent) {
        return placeholderSheet(QStringLiteral("Initial Environment Setup"), parent);
    };
    sheets[SheetKind::install] = [](WorkspaceModel&, const SheetSubject&, QWidget* parent) {
        return placeholderSheet(QStringLiteral("Install Tool"), parent);
    };
    sheets[SheetKind::project] = [](WorkspaceModel&, const SheetSubject&, QWidget* parent) {
        return placeholderSheet(QStringLiteral("Add Site"), parent);
    };
    sheets[SheetKind::database] = [](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
        return placeholderSheet(siteTitle(QStringLiteral("Database Link"), subject), parent);
    };
    sheets[SheetKind::changePort] = [](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
        return placeholderSheet(siteTitle(QStringLiteral("Change Port"), subject), parent);
    };
    sheets[SheetKind::removal] = [](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
        return placeholderSheet(siteTitle(QStringLiteral("Remove Site"), subject), parent);
    };
    sheets[SheetKind::https] = [](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
        return placeholderSheet(siteTitle(QStringLiteral("HTTPS Setup"), subject), parent);
    };
    sheets[SheetKind::hostname] = [](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
        return placeholderSheet(siteTitle(QStringLiteral("Hostname Setup"), subject), parent);
    };
    sheets[SheetKind::configuration] = [](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
        return placeholderSheet(siteTitle(QStringLiteral("Configuration Review"), subject), parent);
    };
    sheets[SheetKind::review] = [](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
        const auto* review = std::get_if<Review>(&subject);
        return placeholderSheet(review ? QString::fromStdString(review->title()) : QStringLiteral("Review"), parent);
    };

#ifdef FENMARL_WITH_FenmarlEnvironmentSetup
    sheets[SheetKind::setup] = [](WorkspaceModel& model, const SheetSubject&, QWidget* parent) -> QDialog* {
        return new EnvironmentSetupSheet(model, parent);
    };
#endif
#ifdef FENMARL_WITH_FenmarlPackageSheets
    // From the toolbar and the menu: no required component and nothing to call after an install.
    sheets[SheetKind::install] = [](WorkspaceModel& model, const SheetSubject&, QWidget* parent) -> QDialog* {
        return new InstallSheet(model, std::nullopt, {}, parent);
    };
    sheets[SheetKind::review] = [](WorkspaceModel& model, const SheetSubject& subject, QWidget* parent) -> QDialog* {
        const auto* review = std::get_if<Review>(&subject);
        return review ? new ReviewSheet(model, *review, parent) : nullptr;
    };
#endif
#ifdef FENMARL_WITH_FenmarlSiteSheets
    sheets[SheetKind::project] = [](WorkspaceModel& model, const SheetSubject&, QWidget* parent) -> QDialog* {
        return new ProjectSheet(model, parent);
    };
    sheets[SheetKind::changePort] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
#ifdef FENMARL_WITH_FenmarlPort80Setup
        return new ChangeSitePortSheet(model, project, QString::number(project.httpPort), Port80SetupView::make,
                                       parent);
#else
        return new ChangeSitePortSheet(model, project, QString::number(project.httpPort), parent);
#endif
    });
    sheets[SheetKind::removal] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new RemoveSiteSheet(model, project, parent);
    });
    sheets[SheetKind::configuration] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new ConfigurationReview(model, project, parent);
    });
#endif
#ifdef FENMARL_WITH_FenmarlSiteDatabaseSheet
    sheets[SheetKind::database] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new SiteDatabaseSheet(model, project, parent);
    });
#endif
#ifdef FENMARL_WITH_FenmarlHTTPSSetup
    sheets[SheetKind::https] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new HTTPSSetupSheet(model, project, HTTPSSheetSeams::live(), parent);
    });
#endif
#ifdef FENMARL_WITH_FenmarlHostnameSetup
    // From the main window: no browser address, every other member at its default.
    sheets[SheetKind::hostname] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new HostnameSetupSheet(model, project, std::nullopt, HostnameSheetSeams::live(), parent);
    });
#endif
    return sheets;
}

} // namespace

WorkspaceViews standardWorkspaceViews() {
    WorkspaceViews views;
    views.page = makePage;
#ifdef FENMARL_WITH_FenmarlSearch
    views.searchField = [](WorkspaceModel& model) -> QLineEdit* { return new WorkspaceSearchField(model); };
    views.searchResults = [](WorkspaceModel& model) -> QWidget* { return new SearchResults(model); };
#else
    views.searchField = placeholderSearchField;
    views.searchResults = [](WorkspaceModel&) { return placeholderColumn(QStringLiteral("No results yet.")); };
#endif
    views.inspector = makeInspector;
    views.launchOverlay = makeLaunchOverlay;
    views.sheets = makeSheets();
    return views;
}

} // namespace fenmarl
