/*
 * Creates the menu's actions, ties each to one call on the model, and keeps their enabled state in
 * step with it. Triggering an action changes the model and nothing else here. The model's change
 * signals lead to syncEnabled(), which works out every action's state afresh, so the order in
 * which the signals arrive does not matter.
 */
#include "FenmarlWorks/App/WorkspaceCommands.hpp"

#include <QAction>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

namespace {

// The owner becomes the action's Qt parent and so deletes it; callers only borrow the returned
// pointer.
QAction* command(QObject* owner, const char* name, const QString& title, const QKeySequence& shortcut) {
    auto* action = new QAction(title, owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    // The window's menu bar holds them, but they answer wherever the window has focus.
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

} // namespace

WorkspaceCommands::WorkspaceCommands(WorkspaceModel& model, QObject* parent)
    : QObject(parent), model_(model),
      refreshDiscovery_(
          command(this, "RefreshDiscovery", QStringLiteral("Refresh Discovery"), QKeySequence(Qt::CTRL | Qt::Key_R))),
      searchWorkspace_(
          command(this, "SearchWorkspace", QStringLiteral("Search Workspace"), QKeySequence(Qt::CTRL | Qt::Key_F))),
      initialEnvironmentSetup_(command(this, "InitialEnvironmentSetup", QStringLiteral("Initial Environment Setup"),
                                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E))),
      installTool_(command(this, "InstallTool", QStringLiteral("Install Tool"),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I))) {
    // The model's own gate decides whether a discovery runs; nothing awaits its end here.
    connect(refreshDiscovery_, &QAction::triggered, this, [this] { model_.refresh(); });
    // A new random value tells each request apart from the one before, even when the shortcut is
    // pressed twice in a row.
    connect(searchWorkspace_, &QAction::triggered, this, [this] { model_.setSearchFocusRequest(Uuid::random()); });
    connect(initialEnvironmentSetup_, &QAction::triggered, this, [this] { model_.openSetup(); });
    connect(installTool_, &QAction::triggered, this, [this] { model_.setInstallSheet(true); });

    connect(&model_, &WorkspaceModel::operationChanged, this, &WorkspaceCommands::syncEnabled);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &WorkspaceCommands::syncEnabled);
    connect(&model_, &WorkspaceModel::isDiscoveringAtLaunchChanged, this, &WorkspaceCommands::syncEnabled);
    // The signals report later changes only, so the state at construction has to be read once by
    // hand.
    syncEnabled();
}

QList<QAction*> WorkspaceCommands::actions() const {
    return {refreshDiscovery_, searchWorkspace_, initialEnvironmentSetup_, installTool_};
}

void WorkspaceCommands::syncEnabled() {
    const bool launching = model_.isDiscoveringAtLaunch();
    // A scan after launch gives launching false and busy true, so the first two actions below go
    // off and the last two stay on.
    const bool busy = launching || model_.operation().has_value() || model_.scanning();
    refreshDiscovery_->setEnabled(!busy);
    initialEnvironmentSetup_->setEnabled(!busy);
    searchWorkspace_->setEnabled(!launching);
    installTool_->setEnabled(!launching);
}

} // namespace fenmarl
