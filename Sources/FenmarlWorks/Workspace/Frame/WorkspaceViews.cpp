// Which view fills each slot of the workspace. A page or sheet that is not built yet shows a
// placeholder; wiring a real one is one line here and one link in this folder's CMakeLists.txt.
#include "FenmarlWorks/Workspace/Frame/WorkspaceViews.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Frame/PlaceholderViews.hpp"
#include "FenmarlWorks/Workspace/Frame/SectionSymbol.hpp"

namespace fenmarl {

namespace {

QWidget* makePage(Section section, WorkspaceModel& model, WorkspaceViewState& state) {
    (void)model;
    (void)state;
    return placeholderPage(QString::fromStdString(rawValue(section)), sectionSymbol(section));
}

QWidget* placeholderColumn(const QString& text) {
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

QWidget* makeLaunchOverlay(WorkspaceModel&) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(22, 18, 22, 18);
    auto* label = new QLabel(QStringLiteral("Discovering local tools…"));
    label->setFont(textStyleFont(*label, TextStyle::body, QFont::DemiBold));
    layout->addWidget(label);
    Panel* card = panel(content);
    card->setFixedWidth(360);
    return card;
}

template <typename Build> auto sheet(Build build) {
    return std::function<QDialog*(WorkspaceModel&, const SheetSubject&, QWidget*)>(build);
}

QDialog* placeholderSheet(const QString& title, QWidget* parent) {
    return new PlaceholderSheet(title, parent);
}

QString siteTitle(const QString& prefix, const SheetSubject& subject) {
    const auto* project = std::get_if<Project>(&subject);
    return project ? prefix + QStringLiteral(" · ") + QString::fromStdString(project->hostname) : prefix;
}

} // namespace

WorkspaceViews standardWorkspaceViews() {
    WorkspaceViews views;
    views.page = makePage;
    views.searchField = placeholderSearchField;
    views.searchResults = [](WorkspaceModel&) { return placeholderColumn(QStringLiteral("No results yet.")); };
    views.inspector = [](WorkspaceModel&) { return placeholderColumn(QStringLiteral("Inspector")); };
    views.launchOverlay = makeLaunchOverlay;
    views.sheets = {
        {SheetKind::setup, sheet([](WorkspaceModel&, const SheetSubject&, QWidget* parent) {
             return placeholderSheet(QStringLiteral("Initial Environment Setup"), parent);
         })},
        {SheetKind::install, sheet([](WorkspaceModel&, const SheetSubject&, QWidget* parent) {
             return placeholderSheet(QStringLiteral("Install Tool"), parent);
         })},
        {SheetKind::project, sheet([](WorkspaceModel&, const SheetSubject&, QWidget* parent) {
             return placeholderSheet(QStringLiteral("Add Site"), parent);
         })},
        {SheetKind::database, sheet([](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
             return placeholderSheet(siteTitle(QStringLiteral("Database Link"), subject), parent);
         })},
        {SheetKind::changePort, sheet([](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
             return placeholderSheet(siteTitle(QStringLiteral("Change Port"), subject), parent);
         })},
        {SheetKind::removal, sheet([](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
             return placeholderSheet(siteTitle(QStringLiteral("Remove Site"), subject), parent);
         })},
        {SheetKind::https, sheet([](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
             return placeholderSheet(siteTitle(QStringLiteral("HTTPS Setup"), subject), parent);
         })},
        {SheetKind::hostname, sheet([](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
             return placeholderSheet(siteTitle(QStringLiteral("Hostname Setup"), subject), parent);
         })},
        {SheetKind::configuration, sheet([](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
             return placeholderSheet(siteTitle(QStringLiteral("Configuration Review"), subject), parent);
         })},
        {SheetKind::review, sheet([](WorkspaceModel&, const SheetSubject& subject, QWidget* parent) {
             const auto* review = std::get_if<Review>(&subject);
             return placeholderSheet(review ? QString::fromStdString(review->title()) : QStringLiteral("Review"),
                                     parent);
         })},
    };
    return views;
}

} // namespace fenmarl
