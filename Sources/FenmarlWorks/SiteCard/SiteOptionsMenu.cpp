/*
 * Offers a site's less frequent actions in a menu that opens below its button. The menu and its
 * actions are built once; sync() then adjusts texts, visibility and enabled states from the site
 * and the model's gates. Apart from copying the URL, which is handled here, each action passes the
 * current copy of the site to the model.
 */
#include "FenmarlWorks/SiteCard/SiteOptionsMenu.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteActionGates.hpp"
#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"

namespace fenmarl {
namespace {

QAction* item(QMenu& menu, const QString& text, SymbolName symbol, const char* name) {
    // The colour callback is handed to the icon and may be called after the menu is gone, so it
    // holds a guarded pointer and falls back to black. Reading the palette inside it picks up
    // later palette changes.
    QPointer<QMenu> owner(&menu);
    QAction* action = menu.addAction(symbolIcon(symbol, [owner] {
        return owner ? owner->palette().color(QPalette::Active, QPalette::WindowText) : QColor(Qt::black);
    }), text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

} // namespace

SiteOptionsMenu::SiteOptionsMenu(WorkspaceModel& model, const Project& project, QWidget* parent)
    : QPushButton(QStringLiteral("Site Options"), parent), model_(model), project_(project) {
    setObjectName(QStringLiteral("SiteOptions"));
    setToolTip(QStringLiteral("Hostname, port, HTTPS, and site utilities"));
    // The bordered look with no tint; the menu opens from a click, so no indicator is drawn.
    ButtonLookSpec spec = buttonLookSpec(ButtonLook::glass, systemHasGlassButtons());
    spec.tint.reset();
    installButtonStyle(*this, new ButtonLookStyle(spec), HoverOutline::roundedRectangle(7));
    setButtonSymbol(*this, "ellipsis.circle");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("SiteOptionsMenu"));
    changePort_ = item(*menu_, QStringLiteral("Change Port…"), "number", "ChangePort");
    hostname_ = item(*menu_, QStringLiteral("Set Up Hostname"), "network", "SetUpHostname");
    https_ = item(*menu_, QStringLiteral("Set Up HTTPS…"), "lock", "ManageHTTPS");
    // Kept as a member because it is hidden together with the copy item; the separator before
    // removal always stays.
    copyDivider_ = menu_->addSeparator();
    copyURL_ = item(*menu_, QStringLiteral("Copy Site URL"), "document.on.document", "CopySiteURL");
    copyURL_->setToolTip(QStringLiteral("Copy the configured HTTP URL"));
    // Qt menus do not show action tooltips unless this is switched on.
    menu_->setToolTipsVisible(true);
    menu_->addSeparator();
    QPointer<QMenu> owner(menu_);
    // Added without item(), which colours symbols as ordinary menu text; this one resolves the
    // danger colour against the menu.
    remove_ = menu_->addAction(symbolIcon("trash", [owner] {
        return owner ? AppColors::danger().resolve(*owner) : QColor(Qt::red);
    }), QStringLiteral("Remove Site…"));
    remove_->setObjectName(QStringLiteral("RemoveSite"));

    connect(changePort_, &QAction::triggered, this, [this] { model_.reviewPortChange(project_); });
    connect(hostname_, &QAction::triggered, this, [this] { model_.setHostnameProject(project_); });
    connect(https_, &QAction::triggered, this, [this] { model_.reviewHTTPS(project_); });
    connect(copyURL_, &QAction::triggered, this, &SiteOptionsMenu::copySiteURL);
    connect(remove_, &QAction::triggered, this, [this] { model_.reviewRemoval(project_); });
    // popup() returns at once instead of blocking until a choice is made. It expects global
    // coordinates, hence the mapping of the button's lower left corner.
    connect(this, &QPushButton::clicked, this, [this] { menu_->popup(mapToGlobal(rect().bottomLeft())); });

    connect(&model_, &WorkspaceModel::operationChanged, this, &SiteOptionsMenu::sync);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &SiteOptionsMenu::sync);
    // Needed because a state issue can appear or clear while the model is idle, and the blocked
    // items depend on it.
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &SiteOptionsMenu::sync);
    sync();
}

void SiteOptionsMenu::setProject(const Project& project) {
    project_ = project;
    sync();
}

void SiteOptionsMenu::sync() {
    const bool busy = siteActionsBusy(model_);
    // Blocked includes busy. With a state issue on an idle model the menu still opens: port, HTTPS
    // and removal are disabled, while hostname setup and copying remain available.
    const bool blocked = siteChangesBlocked(model_);
    setEnabled(!busy);
    changePort_->setEnabled(!blocked);
    hostname_->setEnabled(!busy);
    https_->setText(project_.https ? QStringLiteral("Manage HTTPS…") : QStringLiteral("Set Up HTTPS…"));
    https_->setEnabled(!blocked);
    const bool hasAddress = project_.url().has_value();
    copyDivider_->setVisible(hasAddress);
    copyURL_->setVisible(hasAddress);
    copyURL_->setEnabled(!busy);
    remove_->setEnabled(!blocked);
}

void SiteOptionsMenu::copySiteURL() {
    const std::optional<std::string> address = project_.url();
    // The item is hidden without a URL, and this check also leaves the clipboard untouched in that
    // case.
    if (!address) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(*address));
}

} // namespace fenmarl
