/*
 * Builds a page of two stacked blocks, an activity list and a log excerpt, once in the
 * constructor, and afterwards changes only their visibility and content. The model's activity
 * signal leads to syncActivity, while its log text and log source signals both lead to
 * syncExcerpt. Each sync method reads the current state from the model instead of taking it from
 * the signal, so the constructor can call both directly to show the first state.
 */
#include "FenmarlWorks/Workspace/Settings/LogsPage.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Workspace/Settings/ActivityTable.hpp"
#include "FenmarlWorks/Workspace/Settings/SettingsText.hpp"

namespace fenmarl {

namespace {

constexpr int blockSpacing = 14;
constexpr int excerptPadding = 12;

} // namespace

LogsPage::LogsPage(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("LogsPage"));
    auto* blocks = new QVBoxLayout(this);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(blockSpacing);
    blocks->addWidget(new WorkspaceHeading(QStringLiteral("Kestrow Logs"),
                                           QStringLiteral("App activity and service log excerpts for this session"),
                                           "list.bullet.rectangle"));
    blocks->addWidget(blockTitle(QStringLiteral("Kestrow Activity")));
    empty_ = new EmptyPanel("text.alignleft", QStringLiteral("No app activity yet"),
                            QStringLiteral("Kestrow records installs, service actions, and diagnostics here. In "
                                           "Services, open the inspector\u2019s Logs tab to find a service\u2019s log "
                                           "files."));
    empty_->setObjectName(QStringLiteral("ActivityEmpty"));
    blocks->addWidget(empty_);
    table_ = new ActivityTable;
    blocks->addWidget(table_);

    excerptTitle_ = blockTitle(QStringLiteral("Service Log Excerpt"));
    blocks->addWidget(excerptTitle_);
    source_ = secondaryText(QString(), monospacedFont(*this, TextStyle::callout), true);
    source_->setObjectName(QStringLiteral("LogSource"));
    source_->setWordWrap(true);
    blocks->addWidget(source_);
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(excerptPadding, excerptPadding, excerptPadding, excerptPadding);
    excerpt_ = selectableText(QString(), monospacedFont(*this, TextStyle::caption));
    excerpt_->setObjectName(QStringLiteral("LogExcerpt"));
    excerpt_->setWordWrap(true);
    excerpt_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // This policy ignores the label's preferred width, so a long log line without spaces cannot
    // push the page wider.
    excerpt_->setSizePolicy(wrappingPolicy());
    inner->addWidget(excerpt_);
    excerptPanel_ = panel(content);
    excerptPanel_->setObjectName(QStringLiteral("LogExcerptPanel"));
    blocks->addWidget(excerptPanel_);
    blocks->addStretch(1);

    // These signals report later changes only; the two direct calls below them fill in what the
    // model already holds.
    connect(&model_, &WorkspaceModel::activityChanged, this, &LogsPage::syncActivity);
    connect(&model_, &WorkspaceModel::logTextChanged, this, &LogsPage::syncExcerpt);
    connect(&model_, &WorkspaceModel::logSourceChanged, this, &LogsPage::syncExcerpt);
    syncActivity();
    syncExcerpt();
}

// Exactly one of the empty panel and the table is left visible, and the table is given the list
// even when it is empty.
void LogsPage::syncActivity() {
    const bool none = model_.activity().empty();
    empty_->setVisible(none);
    table_->setVisible(!none);
    table_->sync(model_.activity());
}

void LogsPage::syncExcerpt() {
    const std::optional<std::string>& text = model_.logText();
    const std::optional<std::string>& source = model_.logSource();
    excerptTitle_->setVisible(text.has_value());
    excerptPanel_->setVisible(text.has_value());
    // The source label needs both values: a source without text stays hidden, and text without a
    // source shows only the title and panel. An empty but present text still counts as text, so
    // the panel then appears with nothing in it.
    source_->setVisible(text.has_value() && source.has_value());
    source_->setText(source ? QString::fromStdString(*source) : QString());
    excerpt_->setText(text ? QString::fromStdString(*text) : QString());
}

} // namespace fenmarl
