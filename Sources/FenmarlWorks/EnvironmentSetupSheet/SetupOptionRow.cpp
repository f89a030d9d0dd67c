/*
 * Shows one component as a row whose widgets are all built up front and then switched on or off by
 * sync(). User actions go out as toggled and chosen with the component attached; the row does not
 * alter the selection itself. sync() works everything out afresh from the snapshot and the
 * selection, and the only state it remembers is whether the background is tinted, which
 * paintEvent() reads.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupOptionRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCheckbox.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupSelection.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupVersionMenu.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

// The secondary foreground, taken from the palette each time, so it follows the scheme.
void secondary(QLabel& label) {
    label.setForegroundRole(QPalette::PlaceholderText);
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

SetupOptionRow::SetupOptionRow(Component component, QWidget* parent) : QWidget(parent), component_(component) {
    setObjectName(text("SetupRow-" + rawValue(component)));
    // Set on the row so that child labels such as the version text inherit it; the status label
    // replaces it with the caption style.
    setFont(textStyleFont(*this, TextStyle::callout));
    setMinimumHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(12);

    checkbox_ = new SetupCheckbox(text(title(component)), component, this);
    checkbox_->setObjectName("SetupCheckbox");
    checkbox_->setFixedWidth(SetupCheckbox::fixedWidth);
    hoverFeedback(*checkbox_, 7);
    // clicked, unlike QCheckBox::toggled, is not emitted by setChecked(), so sync() can set the
    // tick without sending it back as a user's choice.
    connect(checkbox_, &QCheckBox::clicked, this, [this](bool ticked) { emit toggled(component_, ticked); });
    row->addWidget(checkbox_);

    menu_ = new SetupVersionMenu(component, this);
    menu_->setObjectName("SetupVersionMenu");
    connect(menu_, &SetupVersionMenu::chosen, this,
            [this](const std::string& formula) { emit chosen(component_, formula); });
    row->addWidget(menu_);

    versionText_ = new QLabel(this);
    versionText_->setObjectName("SetupVersionText");
    secondary(*versionText_);
    row->addWidget(versionText_);
    row->addStretch(1);

    statusRow_ = new QWidget(this);
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(4);
    statusIcon_ = new SymbolView("checkmark.circle", 11, Tint::secondary(), statusRow_);
    status->addWidget(statusIcon_);
    status_ = new QLabel(statusRow_);
    status_->setObjectName("SetupStatus");
    status_->setFont(textStyleFont(*this, TextStyle::caption));
    secondary(*status_);
    status->addWidget(status_);
    row->addWidget(statusRow_);
}

void SetupOptionRow::sync(const Snapshot& snapshot, const SetupSelection& selection, bool busy) {
    const std::vector<CatalogEntry> versions = SetupSelection::versions(snapshot, component_);
    const std::optional<CatalogEntry> entry = selection.entry(snapshot, component_);
    // Looked up for the selection's current entry, so choosing another version in the menu can
    // change the status from installed to not installed.
    const std::optional<Installation> installation =
        entry ? SetupSelection::installed(snapshot, *entry) : std::optional<Installation>();
    const bool ticked = selection.selected.contains(component_);

    checkbox_->setChecked(ticked);
    // A component with no catalog entries cannot be ticked or unticked, though a tick already in
    // the selection still shows.
    checkbox_->setEnabled(!versions.empty() && !busy);

    // The menu and the version text exclude each other: two or more versions show the menu, none
    // or one shows the text.
    menu_->setVisible(versions.size() >= 2);
    if (versions.size() >= 2) {
        std::vector<SetupVersionMenu::Item> items;
        for (const CatalogEntry& each : versions) {
            items.push_back({each.formula, SetupSelection::versionTitle(snapshot, each)});
        }
        // Reading entry here, and in the single-version case below, relies on selection.entry()
        // returning a value whenever versions is not empty. While the row is unticked an empty
        // formula is passed in place of the current one.
        menu_->sync(items, SetupSelection::versionTitle(snapshot, *entry), ticked ? entry->formula : std::string(),
                    !busy);
    }
    menu_->setEnabled(!busy);

    versionText_->setVisible(versions.size() < 2);
    if (versions.empty()) {
        versionText_->setText("Unavailable from Homebrew");
    } else if (versions.size() == 1) {
        // The installed version wins over the catalog's. If the catalog lists 8.4.2 and 8.4.1 is
        // installed, the row shows 8.4.1.
        versionText_->setText(text(installation ? installation->version : entry->version));
    }

    // Cleared first because only the package-only branch sets a tooltip; otherwise it would linger
    // when the row moves to another status.
    statusRow_->setToolTip({});
    // Installed is tested first, so an installed package without service support reads "Installed"
    // and its version, not "Package only".
    if (installation) {
        statusIcon_->setVisible(true);
        status_->setText(text("Installed " + installation->version));
        statusRow_->setVisible(true);
    } else if (entry && !ComponentRules::supportsService(entry->formula)) {
        statusIcon_->setVisible(false);
        status_->setText("Package only");
        statusRow_->setToolTip("Use Homebrew to manage this package\u2019s service.");
        statusRow_->setVisible(true);
    } else {
        status_->clear();
        statusRow_->setVisible(false);
    }

    const bool tinted = ticked && !versions.empty();
    // Repaints only when the tint flips, since the child widgets redraw themselves for the other
    // changes.
    if (tinted != tinted_) {
        tinted_ = tinted;
        update();
    }
}

void SetupOptionRow::paintEvent(QPaintEvent*) {
    if (!tinted_) {
        return;
    }
    QPainter painter(this);
    // QColor takes an integer alpha here: 0.075 * 255 is 19.125, cut to 19.
    painter.fillRect(rect(), QColor(0x00, 0x7a, 0xff, static_cast<int>(0.075 * 255)));
}

} // namespace fenmarl
