/*
 * Fills an empty-state panel with the buttons that suit how the sheet was opened, and forwards
 * their clicks as signals for the sheet to act on. The constructor fixes which buttons exist;
 * sync() then adjusts the text and, for a missing package, which of the two buttons shows.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogUnavailable.hpp"

#include <QHBoxLayout>
#include <QPushButton>

#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"

namespace fenmarl {
namespace {

QPushButton* action(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // In a dialog, push buttons are auto-default, so Enter could trigger one of these by accident.
    button->setAutoDefault(false);
    return button;
}

QWidget* actionRow() {
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    return actions;
}

} // namespace

// Delegates so that the row of actions exists before the base class is constructed with it, and
// the private constructor can still reach the row to add buttons.
CatalogUnavailable::CatalogUnavailable(bool prerequisite, QWidget* parent)
    : CatalogUnavailable(prerequisite, actionRow(), parent) {}

CatalogUnavailable::CatalogUnavailable(bool prerequisite, QWidget* actions, QWidget* parent)
    : EmptyPanel("shippingbox", QStringLiteral("Package catalog unavailable"), QString(), actions, parent) {
    setObjectName("CatalogUnavailable");
    QLayout* row = actions->layout();
    if (!prerequisite) {
        settings_ = action(QStringLiteral("Settings"), "OpenSettings", actions);
        CardActionStyle::install(*settings_);
        connect(settings_, &QPushButton::clicked, this, &CatalogUnavailable::settingsChosen);
        row->addWidget(settings_);
        return;
    }
    reload_ = action(QStringLiteral("Reload Catalog"), "ReloadCatalog", actions);
    CardActionStyle::install(*reload_);
    connect(reload_, &QPushButton::clicked, this, &CatalogUnavailable::reloadChosen);
    row->addWidget(reload_);
    homebrewSetup_ = action(QStringLiteral("Homebrew Setup"), "HomebrewSetup", actions);
    appGlassStyle(*homebrewSetup_);
    connect(homebrewSetup_, &QPushButton::clicked, this, &CatalogUnavailable::homebrewSetupChosen);
    row->addWidget(homebrewSetup_);
}

void CatalogUnavailable::sync(bool scanning, bool nativeHomebrew, bool busy) {
    setDetail(scanning ? QStringLiteral("Waiting for Homebrew discovery.")
                       : QStringLiteral("Check Homebrew installation, connectivity, and catalog notices in Settings."));
    // reload_ and homebrewSetup_ are created together, so one null test covers both. Their
    // visibility is opposite: exactly one is offered.
    if (reload_ != nullptr) {
        reload_->setVisible(nativeHomebrew);
        reload_->setEnabled(!busy);
        homebrewSetup_->setVisible(!nativeHomebrew);
    }
}

} // namespace fenmarl
