/*
 * Builds the selection page once, with a panel for an empty catalog and a stack of grouped option
 * rows, the Nginx port and notes, and afterwards only shows, hides and updates these parts. Edits
 * from the rows and the port field are forwarded to the page's owner, which is expected to change
 * the selection and call sync() again. sync() treats the snapshot and selection as the sole source
 * of truth and passes them to every row, so the page keeps no copy of either.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPackageSelection.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/MonospacedText.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/RuleDivider.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupOptionRow.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupSelection.hpp"
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

QLabel* secondaryText(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textStyleFont(*parent, style));
    // Wrapping is the default for these notes because they are full sentences; a caller with a
    // short fixed text has to turn it off.
    label->setWordWrap(true);
    // The secondary foreground, taken from the palette each time, so it follows the scheme.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

SetupPackageSelection::SetupPackageSelection(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* openSettings = new QPushButton("Open Settings");
    openSettings->setObjectName("OpenSettings");
    // Keeps this button from becoming the dialog's default when it gains the focus, which would
    // let Return open the settings.
    openSettings->setAutoDefault(false);
    hoverFeedback(*openSettings, 7);
    connect(openSettings, &QPushButton::clicked, this, &SetupPackageSelection::openSettings);
    catalogPanel_ =
        new EmptyPanel("shippingbox", "Homebrew catalog unavailable",
                       "Check the native Homebrew installation and provider notices in Settings.", openSettings, this);
    catalogPanel_->setObjectName("CatalogUnavailable");
    outer->addWidget(catalogPanel_);

    // A common parent for everything but the empty-catalog panel, so that sync() can swap the two
    // bodies with one visibility change each.
    groups_ = new QWidget(this);
    auto* stack = new QVBoxLayout(groups_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(
        group("Web servers and PHP", {SetupSelection::webServers.begin(), SetupSelection::webServers.end()}));

    // Placed between the two groups, directly below the web servers it belongs to; the order of
    // the addWidget calls is the order on screen.
    portRow_ = new QWidget(groups_);
    portRow_->setObjectName("NginxPortRow");
    portRow_->setFont(textStyleFont(*this, TextStyle::callout));
    auto* portLayout = new QHBoxLayout(portRow_);
    portLayout->setContentsMargins(0, 0, 0, 0);
    portLayout->setSpacing(10);
    portLayout->addWidget(new QLabel("Nginx loopback port", portRow_));
    port_ = new HTTPPortField("8080", 8080, "Nginx loopback port", portRow_);
    port_->setObjectName("NginxPort");
    connect(port_, &HTTPPortField::portChanged, this, &SetupPackageSelection::portEdited);
    portLayout->addWidget(port_);
    QLabel* address = secondaryText("127.0.0.1", TextStyle::caption, portRow_);
    // Replaces the caption font that secondaryText() has just set with its fixed-width form.
    address->setFont(monospacedCaption(*portRow_));
    // Without wrapping, the label asks for the width of the whole address and keeps it on one
    // line.
    address->setWordWrap(false);
    portLayout->addWidget(address);
    portLayout->addStretch(1);
    stack->addWidget(portRow_);

    stack->addWidget(group("Databases", {SetupSelection::databases.begin(), SetupSelection::databases.end()}));
    stack->addWidget(
        secondaryText("Choose one of MySQL, MariaDB, or Percona Server. They can share binaries and database paths.",
                      TextStyle::caption, groups_));
    apacheWarning_ =
        secondaryText("Give Nginx and Apache separate listeners before running both. Apache defaults to port 8080.",
                      TextStyle::caption, groups_);
    apacheWarning_->setObjectName("ApacheWarning");
    stack->addWidget(apacheWarning_);

    installedNote_ = new QWidget(groups_);
    installedNote_->setObjectName("AlreadyInstalled");
    auto* note = new QHBoxLayout(installedNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    note->addWidget(new SymbolView("checkmark.circle", 13, Tint::secondary(), installedNote_));
    note->addWidget(secondaryText("The selected packages are already installed.", TextStyle::callout, installedNote_),
                    1);
    stack->addWidget(installedNote_);
    outer->addWidget(groups_);
}

QWidget* SetupPackageSelection::group(const QString& title, const std::vector<Component>& components) {
    // The page is only the first parent: adding the group to the stack moves it under groups_, so
    // it is hidden together with the rest.
    auto* group = new QWidget(this);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* heading = new HeadingLabel(title, group);
    heading->setFont(textStyleFont(*this, TextStyle::body, QFont::DemiBold));
    layout->addWidget(heading);

    auto* card = new QWidget;
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (std::size_t index = 0; index < components.size(); ++index) {
        auto* row = new SetupOptionRow(components[index], card);
        // The row's signals already carry their component, so every row connects to the same two
        // members and the receiver can still tell them apart.
        connect(row, &SetupOptionRow::toggled, this, &SetupPackageSelection::toggled);
        connect(row, &SetupOptionRow::chosen, this, &SetupPackageSelection::chosen);
        // Rows of both groups collect in this one list, which is how row() and sync() reach them
        // without knowing the groups.
        rows_.push_back(row);
        rows->addWidget(row);
        // Dividers go between rows only, so three components get two. Comparing index + 1 also
        // avoids subtracting from an unsigned size.
        if (index + 1 < components.size()) {
            rows->addWidget(new RuleDivider(10, card));
        }
    }
    layout->addWidget(panel(card));
    return group;
}

SetupOptionRow* SetupPackageSelection::row(Component component) const {
    // A linear search over the few rows; a component that is in neither group gives null, so
    // callers must check the result.
    for (SetupOptionRow* each : rows_) {
        if (each->component() == component) {
            return each;
        }
    }
    return nullptr;
}

void SetupPackageSelection::sync(const Snapshot& snapshot, const SetupSelection& selection, bool busy) {
    // Depends on the whole catalog: if it has entries but none for a given component, the groups
    // stay visible and that row alone reports itself unavailable.
    const bool offered = !snapshot.catalog.empty();
    catalogPanel_->setVisible(!offered);
    groups_->setVisible(offered);
    // The rows are updated even while groups_ is hidden, so they are already current when a
    // catalog arrives and the groups appear.
    for (SetupOptionRow* each : rows_) {
        each->sync(snapshot, selection, busy);
    }
    // This and the two notes below set only their own visibility; inside a hidden groups_ they
    // stay off screen whatever the selection says.
    portRow_->setVisible(selection.configuringNginx(snapshot));
    port_->setEnabled(!busy);
    const QString portText = QString::fromStdString(selection.nginxPort);
    // Written only when it differs. Once a typed port such as 8081 has reached the selection, the
    // next sync() finds both equal and leaves the field alone instead of resetting it during
    // typing.
    if (port_->port() != portText) {
        port_->setPort(portText);
    }
    apacheWarning_->setVisible(selection.warnsAboutApache(snapshot));
    installedNote_->setVisible(selection.allInstalled(snapshot));
}

} // namespace fenmarl
