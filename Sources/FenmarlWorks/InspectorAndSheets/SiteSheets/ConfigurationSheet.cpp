/*
 * Edits a proposed Nginx server block and hands the edited text to the model for validation and
 * applying. The constructor fills the editor once; after that setDraft() replaces the draft's
 * details without touching the typed text, and useGenerated() is the explicit way to overwrite it.
 * Model signals and the previous-version box lead to sync(), which derives visibility and enabled
 * states from the model, the draft and the box. Closing is left to the owner through
 * cancelRequested.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationSheet.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/CheckBoxStyle.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

namespace fenmarl {
namespace {

// The lines of a refusal the notice shows before it scrolls.
constexpr int noticeLines = 3;

// A monospaced text area inside the card surface, padded `padding`.
Panel* textPanel(QPlainTextEdit*& edit, int padding, const char* name, QWidget* parent) {
    // The text area is handed back through the edit reference while the surrounding surface is
    // returned, because callers fill the one and show or hide the other.
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(padding, padding, padding, padding);
    edit = new QPlainTextEdit(content);
    edit->setObjectName(name);
    edit->setFrameShape(QFrame::NoFrame);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setBackgroundVisible(false);
    // The viewport would otherwise paint its own base colour over the card surface behind it.
    edit->viewport()->setAutoFillBackground(false);
    layout->addWidget(edit);
    Panel* surface = panel(content);
    surface->setParent(parent);
    return surface;
}

// Draws into a pixmap with enough device pixels for the screen: size 14 at ratio 2 gives 28 by 28
// pixels. Setting the ratio before painting lets the painter keep working in logical coordinates
// from 0 to 14.
QIcon symbolIcon(SymbolName symbol, int size, const QColor& color, qreal ratio) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, size, size), symbol, size, color);
    return QIcon(pixmap);
}

QString summaryLine(const ConfigurationDraft& draft) {
    return QString::fromStdString(draft.project.hostname) + QStringLiteral(" · ") +
           QString::fromStdString(draft.summary());
}

} // namespace

// Builds all widgets before the first sync(), which runs through setDraft() near the end. The
// connection of the previous-version box can be made earlier because nothing toggles it during
// construction.
ConfigurationSheet::ConfigurationSheet(WorkspaceModel& model, ConfigurationDraft draft, QWidget* parent)
    : QWidget(parent), model_(model), draft_(std::move(draft)) {
    setObjectName("ConfigurationSheet");
    // The sheet's accent is the link colour.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, AppColors::link().resolve(*this));
    setPalette(tinted);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(new SheetHeading(tr("Review Configuration"), "doc.text.magnifyingglass", this), 0, Qt::AlignLeft);
    summary_ = sheetLabel({}, TextStyle::body, false, this);
    summary_->setObjectName("DraftSummary");
    column->addWidget(summary_);
    path_ = sheetLabel({}, TextStyle::caption, false, this);
    path_->setObjectName("DraftPath");
    useMonospace(*path_);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(path_);

    editing_ = new QWidget(this);
    auto* editing = new QVBoxLayout(editing_);
    editing->setContentsMargins(0, 0, 0, 0);
    editing->setSpacing(10);
    auto* toggles = new QHBoxLayout();
    toggles->setSpacing(10);
    auto* generated = new QPushButton(tr("Use Generated Configuration"), editing_);
    generated->setObjectName("UseGeneratedConfiguration");
    generated->setAutoDefault(false);
    CardActionStyle::install(*generated);
    connect(generated, &QPushButton::clicked, this, &ConfigurationSheet::useGenerated);
    toggles->addWidget(generated, 0, Qt::AlignVCenter);
    showPrevious_ = new QCheckBox(tr("Show Previous Version"), editing_);
    CheckBoxStyle::install(*showPrevious_);
    showPrevious_->setObjectName("ShowPreviousVersion");
    hoverFeedback(*showPrevious_, 7);
    connect(showPrevious_, &QCheckBox::toggled, this, &ConfigurationSheet::sync);
    toggles->addWidget(showPrevious_, 0, Qt::AlignVCenter);
    toggles->addStretch(1);
    editing->addLayout(toggles);
    editorPanel_ = textPanel(editor_, 5, "CandidateEditor", editing_);
    editor_->setAccessibleName(tr("Candidate Nginx server block"));
    // Tab types a tab character into the server block instead of moving the focus to the next
    // control.
    editor_->setTabChangesFocus(false);
    editing->addWidget(editorPanel_, 1);
    previousPanel_ = textPanel(previous_, 6, "PreviousVersion", editing_);
    previous_->setReadOnly(true);
    // The previous version can be selected and copied by mouse or keyboard but not edited.
    previous_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editing->addWidget(previousPanel_, 1);
    column->addWidget(editing_, 1);

    notice_ = failureNotice("ApplyError", this);
    // The sheet has a fixed height: a long refusal (nginx can print many lines) is held to a few
    // lines and read by scrolling, so the editor keeps its room.
    notice_->setMaximumHeight(noticeLines * QFontMetrics(textStyleFont(*notice_, TextStyle::callout)).lineSpacing() +
                              2 * NoticeRow::margin);
    column->addWidget(notice_);
    column->addWidget(sheetLabel(tr("The app tests the complete Nginx configuration before applying changes."),
                                 TextStyle::body, true, this));

    progress_ = progressIndicator(this);
    status_ = sheetLabel({}, TextStyle::caption, true, this);
    status_->setObjectName("OperationStatus");
    // The status shares a row with the buttons, and without wrapping a long message cannot make
    // that row taller.
    status_->setWordWrap(false);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("Cancel");
    cancel_->setAutoDefault(false);
    installButtonStyle(*cancel_,
                       new ButtonLookStyle({ButtonBezel::bordered, BorderShape::bezelDefault, std::nullopt,
                                            std::nullopt, HoverOutline::roundedRectangle(7)}),
                       HoverOutline::roundedRectangle(7));
    // The signal is only passed on: this widget is not a dialog, so its owner decides what
    // cancelling means.
    connect(cancel_, &QPushButton::clicked, this, &ConfigurationSheet::cancelRequested);
    apply_ = primaryButton(tr("Validate & Apply"), this);
    apply_->setObjectName("ValidateAndApply");
    apply_->setAccessibleName(tr("Step 2, Validate and Apply"));
    apply_->setIcon(symbolIcon("2.circle.fill", 14, Qt::white, devicePixelRatioF()));
    connect(apply_, &QPushButton::clicked, this, &ConfigurationSheet::validateAndApply);
    column->addLayout(sheetButtonLayout({.leading = {progress_, status_}, .trailing = {cancel_, apply_}}));

    // Editing starts from the previous configuration if there is one, otherwise from the generated
    // text. This is done here and not in setDraft(), so later drafts do not replace what the user
    // has typed.
    editor_->setPlainText(QString::fromStdString(draft_.previous.value_or(draft_.generated)));
    // The parameter is taken by value, so passing the member makes a copy first and the move back
    // into draft_ is well defined.
    setDraft(draft_);
    for (const auto signal :
         {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged, &WorkspaceModel::stateIssueChanged,
          &WorkspaceModel::operationFailedChanged, &WorkspaceModel::statusChanged}) {
        connect(&model_, signal, this, &ConfigurationSheet::sync);
    }
}

// Replaces the draft that validateAndApply() will submit, together with the texts derived from it.
// The candidate in the editor stays as it is.
void ConfigurationSheet::setDraft(ConfigurationDraft draft) {
    draft_ = std::move(draft);
    summary_->setText(summaryLine(draft_));
    path_->setText(QString::fromStdString(draft_.path()));
    const QString previous = QString::fromStdString(draft_.previous.value_or(std::string()));
    // Setting the text resets the cursor and the selection, so it is skipped when the previous
    // version has not changed. A draft without one is shown as empty text.
    if (previous_->toPlainText() != previous) {
        previous_->setPlainText(previous);
    }
    sync();
}

QString ConfigurationSheet::candidate() const {
    return editor_->toPlainText();
}

// Can run at any time after construction, as it changes no text the user has typed and derives
// everything from current state.
void ConfigurationSheet::sync() {
    const bool busy = modelBusy(model_);
    const bool hasPrevious = draft_.previous.has_value();
    showPrevious_->setVisible(hasPrevious);
    // Both conditions are needed: if the box is checked and a new draft has no previous version,
    // the box is hidden and the editor has to come back.
    const bool previousShown = hasPrevious && showPrevious_->isChecked();
    previousPanel_->setVisible(previousShown);
    editorPanel_->setVisible(!previousShown);
    // Disabling the container locks the editor, the previous version and both controls above them
    // together, so the candidate cannot change while an operation runs.
    editing_->setEnabled(!busy);
    // The model's failure flag can stem from an operation started elsewhere, so the notice waits
    // until this editor has tried to apply something.
    notice_->setVisible(attemptedApply_ && model_.operationFailed());
    notice_->setMessage(QString::fromStdString(model_.status()));
    progress_->setVisible(busy);
    status_->setVisible(busy);
    // The same model status feeds both places: here it is progress text while busy, and in the
    // notice it is the reason for a failure.
    status_->setText(busy ? QString::fromStdString(model_.status()) : QString());
    cancel_->setEnabled(!busy);
    apply_->setEnabled(changesAllowed(model_));
}

// Replaces the whole candidate, including the user's edits, and setPlainText() also clears the
// undo history. Unchecking the box brings the editor back into view, so the new text can be seen.
void ConfigurationSheet::useGenerated() {
    editor_->setPlainText(QString::fromStdString(draft_.generated));
    showPrevious_->setChecked(false);
    // Unchecking emits toggled, and so runs sync(), only if the box was checked; this call covers
    // the other case.
    sync();
}

void ConfigurationSheet::validateAndApply() {
    // Set before the call so that a failure signalled while apply() is still running already shows
    // in the notice.
    attemptedApply_ = true;
    // The editor's current text is sent even while the previous version is on display, since
    // candidate() does not depend on which panel is visible.
    model_.apply(draft_, candidate().toStdString());
    sync();
}

} // namespace fenmarl
