/*
 * Shows the model's inspected installation as a title, a segment picker and scrollable content, or
 * a placeholder when there is none. Model signals and segment clicks lead to one sync step, which
 * gathers all the inputs of the content into a key and compares it with the key last drawn. Equal
 * keys leave the widgets in place and refresh only the enabling of the buttons; different keys
 * rebuild the content, and the title too if the installation record changed. Signals that affect
 * nothing but enabling skip the comparison.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/InstallationInspector.hpp"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectionRow.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorTabs.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorTitle.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"

namespace fenmarl {
namespace {

QWidget* emptyState() {
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("InspectorEmpty"));
    auto* stack = new QVBoxLayout(empty);
    stack->setContentsMargins(15, 15, 15, 15);
    stack->setSpacing(9);
    stack->addWidget(new WorkspaceMark("sidebar.trailing", 34), 0, Qt::AlignLeft);
    auto* heading = new HeadingLabel(QStringLiteral("Inspector"));
    heading->setFont(textStyleFont(*heading, TextStyle::title2, QFont::Bold));
    stack->addWidget(heading);
    stack->addWidget(inspectorNote(QStringLiteral("Select an installation to see its paths and available actions."),
                                   NoteStyle::callout));
    stack->addStretch(1);
    return empty;
}

} // namespace

InstallationInspector::InstallationInspector(WorkspaceModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("InstallationInspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Created without a parent; adding it to the column's layout makes this widget its owner.
    empty_ = emptyState();
    column->addWidget(empty_);

    header_ = new QWidget(this);
    auto* header = new QVBoxLayout(header_);
    header->setContentsMargins(15, 15, 15, 15);
    header->setSpacing(12);
    tabs_ = new InspectorTabs(header_);
    header->addWidget(tabs_);
    column->addWidget(header_);
    headerRule_ = divider();
    column->addWidget(headerRule_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("InspectorScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    connect(tabs_, &InspectorTabs::tabChosen, this, &InstallationInspector::setTab);
    connect(&model_, &WorkspaceModel::selectedChanged, this, &InstallationInspector::selectionChanged);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &InstallationInspector::sync);
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &InstallationInspector::sync);
    // These three signals change whether buttons may be pressed, not what the content says, so
    // they do not rebuild it.
    connect(&model_, &WorkspaceModel::operationChanged, this, &InstallationInspector::syncEnabling);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &InstallationInspector::syncEnabling);
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &InstallationInspector::syncEnabling);
    // Sets the first visibility and content, since no signal has arrived yet.
    sync();
}

void InstallationInspector::setTab(const QString& tab) {
    if (tab == tab_) {
        return;
    }
    tab_ = tab;
    sync();
}

void InstallationInspector::selectionChanged() {
    // Assigns the segment directly because setTab returns early when Details is already chosen,
    // which would leave the former installation's content on display.
    tab_ = QStringLiteral("Details");
    sync();
}

void InstallationInspector::sync() {
    const std::optional<Installation> inspected = model_.inspected();
    empty_->setVisible(!inspected);
    header_->setVisible(inspected.has_value());
    headerRule_->setVisible(inspected.has_value());
    scroll_->setVisible(inspected.has_value());
    tabs_->setTab(tab_);
    if (!inspected) {
        // Forgetting the key makes the next selection build its title and content anew, even for
        // the same installation.
        shown_.reset();
        return;
    }
    ContentKey key{
        .installation = *inspected,
        .tab = tab_,
        .update = firstUpdate(model_.snapshot().updates, *inspected),
        .defaultSelected = model_.defaultSelected(*inspected),
        .terminalChoices = model_.terminalChoices(inspected->component),
        .companionTools = companionTools(*inspected),
    };
    // A new snapshot or changed preferences often leave this installation's inputs alone. Keeping
    // the widgets then also keeps the scroll position and any selected text.
    if (shown_ && *shown_ == key) {
        syncEnabling();
        return;
    }
    // Must run before replaceContent, which overwrites the old key. Moving from Details to Logs
    // keeps the title, as the installation record is equal.
    if (!shown_ || !(shown_->installation == key.installation)) {
        showTitle(*inspected);
    }
    replaceContent(*inspected, std::move(key));
}

void InstallationInspector::showTitle(const Installation& installation) {
    // The cast relies on the constructor giving the header a QVBoxLayout. Index 0 below puts the
    // title above the picker.
    auto* header = static_cast<QVBoxLayout*>(header_->layout());
    if (titleBlock_ != nullptr) {
        delete titleBlock_;
    }
    titleBlock_ = inspectorTitleBlock(installation);
    header->insertWidget(0, titleBlock_);
}

void InstallationInspector::replaceContent(const Installation& installation, ContentKey key) {
    // The same installation and segment drawn again keeps its scroll position; anything else starts
    // at the top.
    const bool sameView = shown_ && shown_->installation.id() == key.installation.id() && shown_->tab == key.tab;
    // Read before the widgets are swapped. At offset 120, a newly found update keeps 120, while a
    // change to Logs gives 0.
    const int offset = sameView ? scroll_->verticalScrollBar()->value() : 0;
    if (tab_ == QStringLiteral("Config")) {
        content_ = configurationContent(model_, installation);
    } else if (tab_ == QStringLiteral("Logs")) {
        content_ = logsContent(model_, installation);
    } else {
        content_ = detailsContent(model_, installation);
    }
    content_.widget->setObjectName(QStringLiteral("InspectorContent"));
    content_.widget->setAutoFillBackground(false);
    // takeWidget hands over ownership and keeps setWidget from deleting the old content at once.
    // Deferred deletion lets a handler of one of its buttons finish if that is what led here.
    if (QWidget* old = scroll_->takeWidget()) {
        old->deleteLater();
    }
    scroll_->setWidget(content_.widget);
    scroll_->verticalScrollBar()->setValue(offset);
    // Stored last, because the comparison above needs the former key.
    shown_ = std::move(key);
    // The new buttons have not yet had the model's current state applied to them.
    syncEnabling();
}

void InstallationInspector::syncEnabling() {
    applyEnabling(content_.buttons, model_);
}

void InstallationInspector::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), AppColors::inspector().resolve(*this));
}

} // namespace fenmarl
