/*
 * Builds the plan review once in the constructor, top to bottom, and from then on only sync
 * changes what it shows. sync takes the plan, the snapshot and the requested entries, gets its
 * sentences from the plan text helpers, and rewrites only the parts whose content differs where a
 * rewrite would cost widgets or reading position. shownPackages_ is the copy of the plan's
 * packages that the rows on screen were built from, and packageRows reads the same copy. The
 * checkbox holds no state of its own that counts: a click goes out as showFullPlanChanged, and the
 * next sync sets the box and the text from its argument.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanReview.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "FenmarlWorks/EnvironmentSetupSheet/MonospacedText.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanText.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

// The colour is set as a palette role rather than a fixed colour, so the caption follows a change
// of palette.
QLabel* secondaryCaption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(textStyleFont(*parent, TextStyle::caption));
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Formula first, then version: nginx at 1.27.1 reads "nginx · 1.27.1".
QString packageText(const CatalogEntry& entry) {
    return QString::fromStdString(entry.formula + " \u00b7 " + entry.version);
}

} // namespace

SetupPlanReview::SetupPlanReview(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    packages_ = new QWidget(this);
    packages_->setObjectName("PlanPackages");
    packages_->setFont(textStyleFont(*this, TextStyle::callout));
    packageLayout_ = new QVBoxLayout(packages_);
    packageLayout_->setContentsMargins(10, 0, 10, 0);
    packageLayout_->setSpacing(8);
    stack->addWidget(packages_);

    alreadyInstalled_ = secondaryCaption(this);
    alreadyInstalled_->setObjectName("PlanAlreadyInstalled");
    stack->addWidget(alreadyInstalled_);

    output_ = new QPlainTextEdit;
    output_->setObjectName("PlanOutput");
    output_->setReadOnly(true);
    output_->setFrameShape(QFrame::NoFrame);
    output_->setFont(monospacedCaption(*this));
    // A bar that is always there keeps the text width the same for short and long output, so
    // switching between the summary and the full text does not change where lines wrap.
    output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    output_->document()->setDocumentMargin(10);
    // The panel shows through; only the base is fixed, so the text and scroll bar follow the scheme.
    QPalette clear = output_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    output_->setPalette(clear);
    Panel* box = panel(output_);
    box->setFixedHeight(205);
    stack->addWidget(box);

    fullOutput_ = new QCheckBox("Show full Homebrew output", this);
    fullOutput_->setObjectName("ShowFullPlan");
    fullOutput_->setFont(textStyleFont(*this, TextStyle::caption));
    hoverFeedback(*fullOutput_, 7);
    // Signal to signal: the click is only passed on here. The output text stays as it is until the
    // owner calls sync with the new value.
    connect(fullOutput_, &QCheckBox::toggled, this, &SetupPlanReview::showFullPlanChanged);
    stack->addWidget(fullOutput_);

    nginxNote_ = secondaryCaption(this);
    nginxNote_->setObjectName("PlanNginxNote");
    stack->addWidget(nginxNote_);

    QLabel* homebrewNote = secondaryCaption(this);
    homebrewNote->setText("Homebrew may change dependencies and initialize fresh database directories. Start supported "
                          "services from Services after setup.");
    stack->addWidget(homebrewNote);
}

// Reads shownPackages_ instead of the labels, so it gives the rows of the last sync and is empty
// before the first one.
QStringList SetupPlanReview::packageRows() const {
    QStringList rows;
    for (const CatalogEntry& entry : shownPackages_) {
        rows << QString::fromStdString(title(entry.component)) + "\t" + packageText(entry);
    }
    return rows;
}

// May be called as often as the state changes. The package rows depend on the plan alone, while
// the line of installed packages also depends on the snapshot, so it is worked out anew on every
// call even when the plan is the same.
void SetupPlanReview::sync(const PackageInstallPlan& plan, const Snapshot& snapshot,
                           const std::vector<CatalogEntry>& requested, bool showFullPlan) {
    if (plan.packages != shownPackages_) {
        shownPackages_ = plan.packages;
        // takeAt hands the layout item to the caller, and the item does not own its widget. Both
        // must be deleted: without the first delete the old row would stay a visible child of
        // packages_, outside any layout.
        while (QLayoutItem* item = packageLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const CatalogEntry& entry : shownPackages_) {
            auto* row = new QWidget(packages_);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            layout->addWidget(new ComponentIcon(entry.component, 16, row));
            layout->addWidget(new QLabel(QString::fromStdString(title(entry.component)), row));
            layout->addStretch(1);
            auto* version = new QLabel(packageText(entry), row);
            version->setFont(monospacedCaption(*this));
            layout->addWidget(version);
            packageLayout_->addWidget(row);
            // At once: a layout shows a new child of a shown parent only on a later turn.
            row->show();
        }
    }

    const std::optional<std::string> installed = alreadyInstalledLine(snapshot, requested);
    // Hidden, not just emptied, since an empty label would still take its place and spacing in the
    // stack.
    alreadyInstalled_->setVisible(installed.has_value());
    alreadyInstalled_->setText(QString::fromStdString(installed.value_or("")));

    const QString text = QString::fromStdString(showFullPlan ? plan.output : summarizedPlan(plan.output));
    // setPlainText moves the cursor and the view back to the start. Skipping it for equal text
    // keeps the reader's scroll position through repeated syncs.
    if (output_->toPlainText() != text) {
        output_->setPlainText(text);
    }
    if (fullOutput_->isChecked() != showFullPlan) {
        // setChecked emits toggled, which is wired to showFullPlanChanged. Unblocked, a sync from
        // outside would come back to the owner as if the user had clicked.
        const QSignalBlocker quiet(fullOutput_);
        fullOutput_->setChecked(showFullPlan);
    }

    const std::optional<std::string> note = nginxPlanNote(plan);
    nginxNote_->setVisible(note.has_value());
    nginxNote_->setText(QString::fromStdString(note.value_or("")));
}

} // namespace fenmarl
