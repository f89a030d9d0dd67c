/*
 * Switches one dialog between a waiting panel and a configuration editor, depending on whether the
 * model holds a draft for this site. Model signals and the first showing run sync(), which
 * creates, updates or removes the editor and leaves the waiting panel to syncWaiting(). Retry asks
 * the model to read the configuration again, and the outcome comes back through the same signals.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationReview.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationSheet.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"

namespace fenmarl {

// Builds only the waiting panel; the editor is added by sync() when a fitting draft exists, which
// may already be the case at the final call here.
ConfigurationReview::ConfigurationReview(WorkspaceModel& model, Project project, QWidget* parent)
    : SiteSheetDialog(parent), model_(model), project_(std::move(project)) {
    setObjectName("ConfigurationReview");
    setWindowTitle(tr("Review Configuration"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);

    waiting_ = new QWidget(this);
    waiting_->setObjectName("WaitingPanel");
    auto* column = new QVBoxLayout(waiting_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(new SheetHeading(tr("Review Configuration"), "doc.text.magnifyingglass", waiting_), 0,
                      Qt::AlignLeft);
    QLabel* hostname = sheetLabel(QString::fromStdString(project_.hostname), TextStyle::callout, true, waiting_);
    useMonospace(*hostname);
    column->addWidget(hostname);

    reading_ = new QWidget(waiting_);
    reading_->setObjectName("ReadingConfiguration");
    QProgressBar* readingIndicator = progressIndicator(reading_);
    QLabel* readingText =
        sheetLabel(tr("Reading the Nginx and PHP-FPM configuration…"), TextStyle::callout, false, reading_);
    reading_->setLayout(busyLineLayout(readingIndicator, readingText));
    column->addWidget(reading_);
    pendingReminder_ = sheetLabel(tr("The site is registered. Its configuration still needs to be applied."),
                                  TextStyle::callout, true, waiting_);
    pendingReminder_->setObjectName("PendingReminder");
    column->addWidget(pendingReminder_);
    notice_ = failureNotice("ReadError", waiting_);
    column->addWidget(notice_);

    close_ = closingButton(tr("Close"), waiting_);
    close_->setObjectName("Close");
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    retry_ = primaryButton(tr("Retry"), waiting_);
    retry_->setObjectName("Retry");
    // Nothing is updated directly after the request; the panel follows the model's signals.
    connect(retry_, &QPushButton::clicked, this, [this] { model_.reviewConfiguration(project_); });
    column->addLayout(sheetButtonLayout({.trailing = {close_, retry_}}));
    frame->addWidget(waiting_);

    for (const auto signal :
         {&WorkspaceModel::draftChanged, &WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
          &WorkspaceModel::operationFailedChanged, &WorkspaceModel::statusChanged}) {
        connect(&model_, signal, this, &ConfigurationReview::sync);
    }
    sync();
}

// Handles the arrival of a draft, a newer draft for an open editor, and the loss of the draft. A
// draft whose project id differs counts as no draft, so it also closes an editor that is open.
void ConfigurationReview::sync() {
    const std::optional<ConfigurationDraft>& draft = model_.draft();
    const bool ours = draft && draft->project.id == project_.id;
    if (ours && editor_ == nullptr) {
        editor_ = new ConfigurationSheet(model_, *draft, this);
        connect(editor_, &ConfigurationSheet::cancelRequested, this, &QDialog::reject);
        layout()->addWidget(editor_);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        editor_->show();
    } else if (ours) {
        // The existing editor is kept, so text the user has typed survives a new draft for the
        // same site.
        editor_->setDraft(*draft);
    } else if (!ours && editor_ != nullptr) {
        // The editor's state goes with it: a later draft starts afresh.
        editor_->deleteLater();
        // The deletion is deferred, so the pointer is still usable here, and an editor whose own
        // call into the model caused this change can finish that call.
        layout()->removeWidget(editor_);
        editor_->hide();
        editor_ = nullptr;
    }
    waiting_->setVisible(editor_ == nullptr);
    if (editor_ != nullptr) {
        setDismissalBlocked(modelBusy(model_));
        // The editor gets a fixed width and height, while the waiting panel below fixes just its
        // width.
        fitSheet(QSize(editorWidth, editorHeight));
        return;
    }
    syncWaiting();
}

// A failure counts only once the model is idle, so the notice from an earlier attempt disappears
// during a retry.
void ConfigurationReview::syncWaiting() {
    const bool busy = modelBusy(model_);
    const bool failed = !busy && model_.operationFailed();
    setDismissalBlocked(busy);
    reading_->setVisible(busy);
    // A site without a pending value is treated as not pending. The value comes from the copy
    // taken when the sheet was opened.
    pendingReminder_->setVisible(failed && project_.configurationPending.value_or(false));
    notice_->setVisible(failed);
    notice_->setMessage(QString::fromStdString(model_.status()));
    close_->setEnabled(!busy);
    // Retry is offered whenever the model is idle without a draft for this site, even if no
    // failure was reported.
    retry_->setVisible(!busy);
    fitToWidth(waitingWidth);
}

void ConfigurationReview::showEvent(QShowEvent* event) {
    SiteSheetDialog::showEvent(event);
    sync();
}

} // namespace fenmarl
