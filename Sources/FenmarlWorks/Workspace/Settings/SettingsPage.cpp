/*
 * Lays out the settings blocks once and then keeps their controls in step with the model. User
 * actions go straight from a control's signal to a model method, and the displayed state comes
 * back through the model's change signals to syncApplication, syncTerminal or the Homebrew block's
 * own sync. The two panel builders create the controls that the sync methods dereference without a
 * null check, so they must run before any signal is connected and before the first sync.
 */
#include "FenmarlWorks/Workspace/Settings/SettingsPage.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Port80SetupView/PortForwardingSettings.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Workspace/Settings/AppearancePicker.hpp"
#include "FenmarlWorks/Workspace/Settings/HomebrewBlock.hpp"
#include "FenmarlWorks/Workspace/Settings/SettingsText.hpp"
#include "FenmarlWorks/Workspace/Settings/SwitchControl.hpp"
#include "FenmarlWorks/Workspace/Settings/TerminalDefaultRow.hpp"

namespace fenmarl {

namespace {

constexpr int blockSpacing = 15;
constexpr int panelPadding = 12;

// Puts a finished layout on a new content widget and wraps that in a panel. The builders fill
// their layout before it belongs to a widget; setLayout then hands the layout to the content
// widget and makes it the parent of the widgets already added.
QWidget* onPanel(QLayout* layout) {
    auto* content = new QWidget;
    content->setLayout(layout);
    layout->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    return panel(content);
}

} // namespace

SettingsPage::SettingsPage(WorkspaceModel& model, QWidget* parent, ForwardingPanel forwardingPanel)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("SettingsPage"));
    auto* blocks = new QVBoxLayout(this);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(blockSpacing);
    blocks->addWidget(new WorkspaceHeading(QStringLiteral("Settings"),
                                           QStringLiteral("Appearance, Homebrew, and Terminal commands"), "gearshape"));
    blocks->addWidget(blockTitle(QStringLiteral("Application")));
    blocks->addWidget(makeApplicationPanel());
    blocks->addWidget(blockTitle(QStringLiteral("Homebrew")));
    homebrew_ = new HomebrewBlock(model_);
    blocks->addWidget(homebrew_);
    blocks->addWidget(blockTitle(QStringLiteral("Terminal Commands")));
    blocks->addWidget(makeTerminalPanel());
    // The caller's factory wins when one is given; otherwise the standard forwarding panel is
    // made. The factory is called only in this constructor and not stored, so capturing the model
    // by reference is enough.
    const ForwardingPanel forwarding =
        forwardingPanel ? forwardingPanel
                        : ForwardingPanel([&model](int port, int target) {
                              return PortForwardingSettings::make(model, port, target);
                          });
    blocks->addWidget(forwarding(80, 8080));
    blocks->addWidget(forwarding(443, 8443));
    blocks->addStretch(1);

    connect(&model_, &WorkspaceModel::preferencesChanged, this, &SettingsPage::syncApplication);
    connect(&model_, &WorkspaceModel::inspectorChanged, this, &SettingsPage::syncApplication);
    // These three states decide which controls are enabled in both panels: the picker in
    // syncApplication, the check button and the version menus in syncTerminal. A change in one of
    // them therefore has to refresh both.
    for (auto signal : {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
                        &WorkspaceModel::stateIssueChanged}) {
        connect(&model_, signal, this, &SettingsPage::syncApplication);
        connect(&model_, signal, this, &SettingsPage::syncTerminal);
    }
    connect(&model_, &WorkspaceModel::snapshotChanged, homebrew_, &HomebrewBlock::sync);
    // The saved version, the installations it is matched against and the last shell check each
    // come from one of these sources, so each of them can change what the Terminal rows show.
    for (auto signal : {&WorkspaceModel::preferencesChanged, &WorkspaceModel::snapshotChanged,
                        &WorkspaceModel::cliDiagnosticChanged}) {
        connect(&model_, signal, this, &SettingsPage::syncTerminal);
    }
    syncApplication();
    syncTerminal();
}

// Creates the picker and the switch but leaves them without model state; syncApplication sets that
// afterwards.
QWidget* SettingsPage::makeApplicationPanel() {
    auto* column = new QVBoxLayout;
    column->setSpacing(11);

    auto* appearanceRow = new QHBoxLayout;
    appearanceRow->addWidget(new QLabel(QStringLiteral("Appearance")));
    appearanceRow->addSpacing(4);
    appearanceRow->addStretch(1);
    appearance_ = new AppearancePicker;
    appearanceRow->addWidget(appearance_);
    connect(appearance_, &AppearancePicker::chosen, &model_, &WorkspaceModel::setAppearance);
    column->addLayout(appearanceRow);
    column->addWidget(settingsRule());

    auto* inspectorRow = new QHBoxLayout;
    auto* inspectorText = new QLabel(QStringLiteral("Show inspector"));
    // The switch carries the name; the text beside it is not read a second time.
    inspectorText->setAccessibleName(QString());
    inspectorText->setAccessibleDescription(QString());
    inspectorRow->addWidget(inspectorText);
    inspectorRow->addStretch(1);
    inspector_ = new SwitchControl;
    inspector_->setObjectName(QStringLiteral("ShowInspector"));
    inspector_->setAccessibleName(QStringLiteral("Show inspector"));
    // The toggled signal also fires when code changes the switch, not just on a click, which is
    // why syncApplication blocks signals before it sets the state.
    connect(inspector_, &QAbstractButton::toggled, &model_, &WorkspaceModel::setInspector);
    inspectorRow->addWidget(inspector_);
    column->addLayout(inspectorRow);

    QLabel* services = secondaryText(
        QStringLiteral("User services continue independently when this window closes or the app quits."),
        textStyleFont(*this, TextStyle::callout));
    services->setWordWrap(true);
    column->addWidget(services);
    auto* dataTitle = new QLabel(QStringLiteral("Workspace data"));
    dataTitle->setFont(textStyleFont(*this, TextStyle::callout, QFont::DemiBold));
    column->addWidget(dataTitle);
    // The directory is read once here, and no sync method updates this row later.
    auto* data = new PathRow(model_.stateDirectory(), model_, false);
    data->setObjectName(QStringLiteral("WorkspaceData"));
    column->addWidget(data);
    return onPanel(column);
}

QWidget* SettingsPage::makeTerminalPanel() {
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    QLabel* intro = secondaryText(QStringLiteral("Kestrow follows your Terminal PATH unless you choose a version here. "
                                                 "Site runtimes are set separately."),
                                  textStyleFont(*this, TextStyle::callout));
    intro->setWordWrap(true);
    column->addWidget(intro);
    column->addWidget(settingsRule());
    phpRow_ = new TerminalDefaultRow(model_, Component::php, QStringLiteral("php"));
    column->addWidget(phpRow_);
    column->addWidget(settingsRule());
    mysqlRow_ = new TerminalDefaultRow(model_, Component::mysql, QStringLiteral("mysql"));
    column->addWidget(mysqlRow_);
    column->addWidget(settingsRule());

    check_ = new QPushButton(QStringLiteral("Check Terminal Commands"));
    check_->setObjectName(QStringLiteral("CheckTerminalCommands"));
    CardActionStyle::install(*check_);
    check_->setIcon(symbolIcon("terminal", palette().color(QPalette::WindowText), *this));
    connect(check_, &QPushButton::clicked, &model_, &WorkspaceModel::diagnoseCLI);
    // The leading alignment keeps the button at its own width; without it the column would offer
    // it the full width of the panel.
    column->addWidget(check_, 0, Qt::AlignLeading);

    details_ = new QToolButton;
    details_->setObjectName(QStringLiteral("ShellCheckDetails"));
    details_->setText(QStringLiteral("Shell Check Details"));
    details_->setCheckable(true);
    details_->setChecked(false);
    details_->setAutoRaise(true);
    details_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details_->setArrowType(Qt::RightArrow);
    report_ = selectableText(QString(), monospacedFont(*this, TextStyle::caption));
    report_->setObjectName(QStringLiteral("ShellCheckReport"));
    report_->setWordWrap(true);
    report_->setSizePolicy(wrappingPolicy());
    report_->setContentsMargins(0, 5, 0, 0);
    report_->setVisible(false);
    // Opening or closing the details changes only the arrow and the report's visibility, with no
    // call to the model. The button's checked state is the one record of whether the report is
    // open, and syncTerminal reads it.
    connect(details_, &QToolButton::toggled, this, [this](bool open) {
        details_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        report_->setVisible(open);
    });
    column->addWidget(details_, 0, Qt::AlignLeading);
    column->addWidget(report_);
    QWidget* card = onPanel(column);
    card->setObjectName(QStringLiteral("TerminalPanel"));
    return card;
}

// The icon is a pixmap with its colour already painted in, so a new palette does not recolour it
// and it has to be drawn again. A palette change can arrive before makeTerminalPanel has created
// the button, hence the null check.
void SettingsPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The button's symbol is drawn in the label colour of the scheme the page is in.
    if (event->type() == QEvent::PaletteChange && check_ != nullptr) {
        check_->setIcon(symbolIcon("terminal", palette().color(QPalette::WindowText), *this));
    }
}

void SettingsPage::syncApplication() {
    // A preference that was never saved is shown as the system appearance.
    appearance_->setSelection(model_.preferences().appearance.value_or(AppearancePreference::system));
    // The picker is locked during an operation, during a scan and under a state issue; the
    // inspector switch stays usable in all three cases.
    appearance_->setEnabled(!model_.operation() && !model_.scanning() && !model_.stateIssue());
    // The switch is touched only when it differs from the model. Signals are blocked meanwhile,
    // because toggled is wired to setInspector and would send the model's own value back to it as
    // if the user had chosen it.
    if (inspector_->isChecked() != model_.inspector()) {
        const QSignalBlocker quiet(inspector_);
        inspector_->setChecked(model_.inspector());
    }
}

void SettingsPage::syncTerminal() {
    phpRow_->sync();
    mysqlRow_->sync();
    // Unlike the appearance picker, the check stays available under a state issue.
    check_->setEnabled(!model_.operation() && !model_.scanning());
    const std::optional<CLIDiagnostic>& diagnostic = model_.cliDiagnostic();
    details_->setVisible(diagnostic.has_value());
    report_->setText(diagnostic ? QString::fromStdString(diagnostic->report()) : QString());
    // The report needs both a diagnostic and an open disclosure. If the diagnostic goes away while
    // the details are open, button and report both hide, but the button stays checked, so the next
    // diagnostic shows its report at once.
    report_->setVisible(diagnostic.has_value() && details_->isChecked());
}

} // namespace fenmarl
