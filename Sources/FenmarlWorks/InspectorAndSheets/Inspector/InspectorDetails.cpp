// The Details segment: facts, the Terminal choice, executables and companion tools, listener and
// data folder, the service with its actions (or a notice), and an available update.

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/Inspector/ContentBuilder.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectionRow.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorContent.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorRules.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

namespace fenmarl {
namespace {

// Only the provider row is unconditional. The other facts get a row when the installation has
// them, so a missing one leaves no empty line.
QWidget* factsPanel(const Installation& installation) {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(8);
    rows->addWidget(inspectionRow(QStringLiteral("Provider"), QString::fromStdString(installation.providerName)));
    if (installation.architecture) {
        rows->addWidget(inspectionRow(QStringLiteral("Architecture"), QString::fromStdString(*installation.architecture)));
    }
    if (!installation.versions.empty()) {
        // Versions 8.2 and 8.3 are shown as "8.2, 8.3" in a single row.
        QStringList versions;
        for (const std::string& version : installation.versions) {
            versions << QString::fromStdString(version);
        }
        rows->addWidget(inspectionRow(QStringLiteral("Installed versions"), versions.join(QStringLiteral(", "))));
    }
    if (installation.brew) {
        rows->addWidget(inspectionRow(QStringLiteral("Formula"), QString::fromStdString(installation.formula)));
    }
    Panel* facts = panel(content);
    facts->setObjectName(QStringLiteral("FactsPanel"));
    return facts;
}

// Adds one of three results: a "Selected" row with a login shell check for the current default, a
// button to choose this installation when the model lists it as a choice, or nothing.
void terminalBlock(ContentBuilder& builder, const Installation& installation) {
    WorkspaceModel& model = builder.model();
    if (model.defaultSelected(installation)) {
        builder.add(inspectionRow(QStringLiteral("Default CLI"), QStringLiteral("Selected")));
        QPushButton* check = builder.lineButton(QStringLiteral("Check Login Shell"), QStringLiteral("CheckLoginShell"),
                                                ActionRule::reading);
        QObject::connect(check, &QPushButton::clicked, &model, &WorkspaceModel::diagnoseCLI);
        // Returning here keeps the current default from also being offered as a choice.
        return;
    }
    const std::vector<Installation> choices = model.terminalChoices(installation.component);
    if (std::find(choices.begin(), choices.end(), installation) != choices.end()) {
        QPushButton* choose = builder.lineButton(QStringLiteral("Choose for Terminal…"),
                                                 QStringLiteral("ChooseForTerminal"), ActionRule::changing);
        // The installation is captured by value because the click comes long after this reference
        // may have ended. With the model as context object, Qt drops the connection if the model
        // is destroyed first.
        QObject::connect(choose, &QPushButton::clicked, &model,
                         [&model, installation] { model.setReview(Review{Review::TerminalChoice{installation}}); });
    }
}

// A click does not carry out the service action; it only hands the model a review holding the
// action and a copy of the installation. Start, stop, restart and both login changes go through
// here.
void reviewOnClick(QPushButton* button, WorkspaceModel& model, ServiceAction action, const Installation& installation) {
    QObject::connect(button, &QPushButton::clicked, &model, [&model, action, installation] {
        model.setReview(Review{Review::ServiceChange{action, installation}});
    });
}

void serviceBlock(ContentBuilder& builder, const Installation& installation, const Service& service) {
    builder.add(divider());
    builder.add(inspectionRow(QStringLiteral("Startup"), startupText(service.policy)));
    QLabel* detail = inspectorNote(QString::fromStdString(service.detail), NoteStyle::caption);
    detail->setObjectName(QStringLiteral("ServiceDetail"));
    builder.add(detail);
    // A service that cannot be controlled still shows its startup policy and detail, but gets no
    // buttons.
    if (!service.canControl) {
        return;
    }
    WorkspaceModel& model = builder.model();
    // Read once while building, so the button's title and its action always agree. They do not
    // follow later state changes; the content has to be rebuilt for that.
    const bool running = active(service.state);
    auto* row = new QWidget;
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    QPushButton* startStop = builder.button(running ? QStringLiteral("Stop Now") : QStringLiteral("Start Now"),
                                            QStringLiteral("StartStopService"), ActionRule::changing);
    reviewOnClick(startStop, model, running ? ServiceAction::stop : ServiceAction::start, installation);
    // For a stopped service, !running is true and is stored as disabledAnyway, so applyEnabling
    // keeps Restart disabled even when the changing rule would allow it.
    QPushButton* restart =
        builder.button(QStringLiteral("Restart"), QStringLiteral("RestartService"), ActionRule::changing, !running);
    reviewOnClick(restart, model, ServiceAction::restart, installation);
    buttons->addWidget(startStop);
    buttons->addWidget(restart);
    buttons->addStretch(1);
    builder.add(row);
    // Any policy other than login counts as not starting at login, so the button then offers to
    // enable it.
    const bool atLogin = service.policy == StartupPolicy::login;
    QPushButton* login =
        builder.lineButton(atLogin ? QStringLiteral("Disable Start at Login") : QStringLiteral("Start at Login"),
                           QStringLiteral("StartAtLogin"), ActionRule::changing);
    reviewOnClick(login, model, atLogin ? ServiceAction::disableLogin : ServiceAction::enableLogin, installation);
}

// The component is tested before the pin, so a pinned MySQL update shows the database note and not
// the pinned one. The review button appears only for an unpinned update of another component.
void updateBlock(ContentBuilder& builder, const Installation& installation, const Update& update) {
    builder.add(divider());
    builder.add(inspectionRow(QStringLiteral("Update available"), QString::fromStdString(update.available)));
    if (installation.component == Component::mysql) {
        builder.add(inspectorNote(QStringLiteral("Database upgrade is unavailable pending compatibility and recovery testing."),
                                  NoteStyle::caption, false));
    } else if (!update.pinned) {
        WorkspaceModel& model = builder.model();
        QPushButton* review =
            builder.lineButton(QStringLiteral("Review Update"), QStringLiteral("ReviewUpdate"), ActionRule::changing);
        // Both values are copied into the handler: the update belongs to a local variable of
        // detailsContent, which is gone by the time of a click.
        QObject::connect(review, &QPushButton::clicked, &model, [&model, update, installation] {
            model.setReview(Review{Review::Upgrade{update, installation}});
        });
    } else {
        builder.add(inspectorNote(QStringLiteral("This formula is pinned."), NoteStyle::caption, false));
    }
}

} // namespace

// The order of the calls is the order on screen, since each block appends to the same builder.
// Blocks without data add nothing, and finish closes the stack and passes on the buttons gathered
// along the way.
SegmentContent detailsContent(WorkspaceModel& model, const Installation& installation) {
    ContentBuilder builder(model, 10);
    builder.add(factsPanel(installation));
    // PHP and MySQL are the components with a Terminal choice; the same flag later decides whether
    // companion tools are listed below the executables.
    const bool terminalTool = installation.component == Component::php || installation.component == Component::mysql;
    if (terminalTool) {
        terminalBlock(builder, installation);
    }
    builder.add(divider());
    for (const PathBlock& block : executableBlocks(installation)) {
        builder.pathBlock(block.label, block.path);
    }
    if (terminalTool) {
        for (const PathBlock& tool : companionTools(installation)) {
            builder.pathBlock(tool.label, tool.path);
        }
    }
    if (installation.endpoint) {
        builder.add(inspectionRow(QStringLiteral("Listener"), QString::fromStdString(*installation.endpoint)));
    }
    if (installation.dataDirectory) {
        builder.pathBlock(QStringLiteral("Data directory"), *installation.dataDirectory);
    }
    if (installation.service) {
        serviceBlock(builder, installation, *installation.service);
    } else if (const std::optional<QString> message = serviceNotice(installation)) {
        // The notice stands in for the service block: serviceNotice is asked only when the
        // installation has no service, and without a message neither appears.
        NoticeRow* row = notice(*message, "info.circle", QColor(0x0A, 0x84, 0xFF));
        row->setObjectName(QStringLiteral("ServiceNotice"));
        builder.add(row);
    }
    // The updates are read from the model's snapshot at build time, and only the one firstUpdate
    // returns for this installation is shown.
    if (const std::optional<Update> update = firstUpdate(model.snapshot().updates, installation)) {
        updateBlock(builder, installation, *update);
    }
    return builder.finish();
}

} // namespace fenmarl
