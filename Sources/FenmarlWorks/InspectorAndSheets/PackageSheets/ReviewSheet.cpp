/*
 * Shows one pending action for confirmation and runs it through the model when the user agrees.
 * The constructor creates a row for each role the review's case can show, plus the optional Nginx
 * choice and the buttons, and then calls sync(), which fills and shows the rows whose conditions
 * hold. Later model signals lead back to sync(), or just to fitHeight() when a package plan
 * changes. The review is fixed at construction, while the facts behind the lines are gathered
 * again on each sync.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewSheet.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackagePlan.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {
namespace {

constexpr qreal hoverRadius = 7;

// The switch has no default, so a compiler can warn when a new style is left out. The return after
// it covers a value outside the enum and falls back to body text.
SheetTextLook lookOf(ReviewLineStyle style) {
    switch (style) {
    case ReviewLineStyle::body:
        return SheetTextLook::body;
    case ReviewLineStyle::headlineDigits:
        return SheetTextLook::headline;
    case ReviewLineStyle::secondary:
        return SheetTextLook::secondary;
    case ReviewLineStyle::caption:
        return SheetTextLook::caption;
    case ReviewLineStyle::captionCode:
        return SheetTextLook::captionCode;
    case ReviewLineStyle::calloutCode:
        return SheetTextLook::calloutCode;
    case ReviewLineStyle::captionWarning:
        return SheetTextLook::captionWarning;
    }
    return SheetTextLook::body;
}

} // namespace

// The title is read from review_ because the parameter has already been moved from. The details,
// the optional choice and the button row must exist before the closing sync(), which uses lines_,
// progress_ and confirm_ without null checks.
ReviewSheet::ReviewSheet(WorkspaceModel& model, Review review, QWidget* parent)
    : PackageSheetDialog(parent), model_(model), review_(std::move(review)) {
    setObjectName("ReviewSheet");
    setWindowTitle(QString::fromStdString(review_.title()));
    setFixedWidth(sheetWidth);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);
    stack->addWidget(new SheetHeading(QString::fromStdString(review_.title()), "checkmark.shield", this), 0,
                     Qt::AlignLeft);
    buildDetails(*stack);
    if (showsBindingsChoice(review_)) {
        buildBindingsChoice(*stack);
    }
    stack->addSpacing(5);
    stack->addWidget(buildButtonRow());

    connect(&model_, &WorkspaceModel::snapshotChanged, this, &ReviewSheet::sync);
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &ReviewSheet::sync);
    // The plan widget has its own model reference and no line text is derived here from plans, so
    // a plan change only calls for a new height.
    connect(&model_, &WorkspaceModel::packagePlansChanged, this, &ReviewSheet::fitHeight);
    connect(&model_, &WorkspaceModel::operationChanged, this, &ReviewSheet::sync);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ReviewSheet::sync);
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &ReviewSheet::sync);
    sync();
}

// Rows are created once, in role order, and sync() afterwards only changes their text and
// visibility. That keeps the order stable when a line comes or goes. The map holds one widget per
// role, so a role must not occur twice in a case's sequence.
void ReviewSheet::buildDetails(QVBoxLayout& stack) {
    for (const ReviewLineRole role : reviewLineRoles(review_)) {
        QWidget* line = nullptr;
        if (role == ReviewLineRole::plan) {
            // std::get throws if the action is not an upgrade, so the plan role may only appear in
            // the sequence of an upgrade.
            const auto& upgrade = std::get<Review::Upgrade>(review_.action);
            line = new PackagePlan(model_, upgrade.installation.formula, true, spacing, this);
        } else {
            // The label starts empty with a placeholder look; sync() sets the real text and style.
            line = new SheetLabel(QString(), SheetTextLook::body, this);
            line->setObjectName("ReviewDetail");
        }
        lines_.emplace(role, line);
        stack.addWidget(line);
    }
}

// Runs at most once, from the constructor. The box starts unchecked, matching the initial false of
// allowExistingLAN_, and its toggled signal is the only thing that changes that flag, so sync()
// never resets the user's choice.
void ReviewSheet::buildBindingsChoice(QVBoxLayout& stack) {
    bindings_ = new QCheckBox(QStringLiteral("Allow existing Nginx listener bindings"), this);
    bindings_->setObjectName("AllowExistingLAN");
    bindings_->setChecked(false);
    hoverFeedback(*bindings_, hoverRadius);
    connect(bindings_, &QCheckBox::toggled, this, [this](bool checked) { allowExistingLAN_ = checked; });
    stack.addWidget(bindings_, 0, Qt::AlignLeft);

    auto* caption = new SheetLabel(QStringLiteral("For local-only access, use an explicit address such as listen "
                                                  "127.0.0.1:8080; in each server you start."),
                                   SheetTextLook::captionSecondary, this);
    caption->setObjectName("BindingsCaption");
    stack.addWidget(caption);

    if (const std::optional<std::string> configuration = reviewNginxConfiguration(review_)) {
        openConfiguration_ = new QPushButton(QStringLiteral("Open Nginx Configuration"), this);
        openConfiguration_->setObjectName("OpenNginxConfiguration");
        // Push buttons in a QDialog are auto-default, so without this Enter could open the file
        // while this button has the focus.
        openConfiguration_->setAutoDefault(false);
        hoverFeedback(*openConfiguration_, hoverRadius);
        // The path is copied into the lambda because the optional lives only as long as this if
        // block.
        connect(openConfiguration_, &QPushButton::clicked, this,
                [this, path = *configuration] { model_.openPath(path); });
        stack.addWidget(openConfiguration_, 0, Qt::AlignLeft);
    }
}

QWidget* ReviewSheet::buildButtonRow() {
    auto* row = new QWidget(this);
    progress_ = busyIndicator({.accessibleName = QStringLiteral("In progress")}, row);
    cancel_ = closingButton(QStringLiteral("Cancel"), row);
    cancel_->setObjectName("CancelReview");
    connect(cancel_, &QPushButton::clicked, this, &ReviewSheet::reject);
    confirm_ = primaryButton(QString::fromStdString(reviewActionLabel(review_)), row);
    confirm_->setObjectName("ConfirmReview");
    connect(confirm_, &QPushButton::clicked, this, &ReviewSheet::confirm);
    row->setLayout(sheetButtonLayout({.leading = {progress_}, .trailing = {cancel_, confirm_}, .spacing = -1}));
    return row;
}

// Gathers only what the review's case needs. Without a reviewed installation the site list stays
// empty, and outside the two Terminal cases the profile stays unset.
ReviewFacts ReviewSheet::facts() const {
    ReviewFacts facts{.catalog = model_.snapshot().catalog};
    if (const std::optional<Installation> item = reviewedInstallation(review_)) {
        for (const Project& site : model_.dependencies(*item)) {
            facts.dependentSites.push_back(site.name);
        }
    }
    if (std::holds_alternative<Review::TerminalChoice>(review_.action) ||
        std::holds_alternative<Review::UseTerminalPATH>(review_.action)) {
        facts.profile = model_.loginProfile();
    }
    return facts;
}

// Hides every text row first and then shows those reviewLines() returns, so a line whose condition
// no longer holds disappears. The plan row is left out of both passes and stays visible.
void ReviewSheet::sync() {
    for (auto& [role, line] : lines_) {
        if (role != ReviewLineRole::plan) {
            line->setVisible(false);
        }
    }
    for (const ReviewLine& line : reviewLines(review_, facts())) {
        // at() throws for a role without a row, so reviewLines() may only return roles that
        // reviewLineRoles() lists for the same review. The cast yields null for the plan widget,
        // which is then skipped.
        if (auto* label = qobject_cast<SheetLabel*>(lines_.at(line.role))) {
            label->setText(QString::fromStdString(line.text));
            label->setLook(lookOf(line.style));
            label->setVisible(true);
        }
    }
    const bool busy = modelBusy(model_);
    progress_->setVisible(busy);
    confirm_->setEnabled(changesAllowed(model_));
    fitHeight();
}

void ReviewSheet::confirm() {
    // The sheet closes first; the action's progress and result go to the status line.
    WorkspaceModel& model = model_;
    // The review and the flag are copied before accept(), so the call that follows reads no member
    // of the sheet, whatever closing it sets off.
    const Review review = review_;
    const bool allowExistingLAN = allowExistingLAN_;
    accept();
    model.execute(review, allowExistingLAN);
}

// The zero timer runs once control is back in the event loop, and having the sheet as its context
// drops the call if the sheet is destroyed first.
void ReviewSheet::fitHeight() {
    // A fixed-width sheet whose wrapped lines decide its height; measured once the layout settled.
    QTimer::singleShot(0, this, [this] {
        if (QLayout* stack = layout(); stack != nullptr && stack->hasHeightForWidth()) {
            // The layout's height includes its margins: at a width of 500 with 20 on each side,
            // the lines wrap within 460.
            setFixedHeight(stack->heightForWidth(sheetWidth));
        } else {
            adjustSize();
        }
    });
}

} // namespace fenmarl
