/*
 * Guides the user from choosing packages through reviewing a plan to the finished installation, as
 * pages of one column of which sync() shows one at a time. The selection and the full-plan switch
 * are held here; the plan, the error, the progress and the installed list come from the model.
 * Page and footer signals change the selection or call the model, and the model's change signals
 * lead back to sync(), which redraws from the current state.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/EnvironmentSetupSheet.hpp"

#include <algorithm>
#include <limits>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/EnvironmentSetupSheet/SetupCompletion.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupFooter.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPackageSelection.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanReview.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// The model takes an int; a number beyond it is refused there just as the clamped one is.
int portArgument(std::int64_t port) {
    // Without the clamp, 4294975376 would narrow to 8080 and pass for a usable port; clamped, it
    // becomes 2147483647.
    return static_cast<int>(
        std::clamp<std::int64_t>(port, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

EnvironmentSetupSheet::EnvironmentSetupSheet(WorkspaceModel& model, QWidget* parent) : SheetDialog(parent), model_(model) {
    setObjectName("EnvironmentSetupSheet");
    setWindowTitle("Initial Environment Setup");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(14);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(5);
    heading_ = new SheetHeading("Initial Environment Setup", "slider.horizontal.3", header);
    headerLayout->addWidget(heading_, 0, Qt::AlignLeft);
    subtitle_ = new QLabel(header);
    subtitle_->setObjectName("SetupSubtitle");
    subtitle_->setWordWrap(true);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    headerLayout->addWidget(subtitle_);
    stack->addWidget(header);

    selectionPage_ = new SetupPackageSelection(this);
    connect(selectionPage_, &SetupPackageSelection::toggled, this, [this](Component component, bool ticked) {
        changeSelection([&] { selection_.setSelected(ticked, component); });
    });
    connect(selectionPage_, &SetupPackageSelection::chosen, this,
            [this](Component component, const std::string& formula) {
                changeSelection([&] { selection_.choose(component, formula); });
            });
    // A preview is made for one particular port, so an edit drops the plan and the error that
    // belonged to the old value.
    connect(selectionPage_, &SetupPackageSelection::portEdited, this, [this](const QString& port) {
        selection_.nginxPort = port.toStdString();
        model_.setSetupPlan(std::nullopt);
        model_.setSetupError(std::nullopt);
        sync();
    });
    connect(selectionPage_, &SetupPackageSelection::openSettings, this, [this] { leaveFor(Section::settings); });
    stack->addWidget(selectionPage_);

    review_ = new SetupPlanReview(this);
    connect(review_, &SetupPlanReview::showFullPlanChanged, this, [this](bool show) {
        showFullPlan_ = show;
        sync();
    });
    stack->addWidget(review_);

    completion_ = new SetupCompletion(this);
    stack->addWidget(completion_);

    error_ = notice({}, "exclamationmark.circle", AppColors::warning());
    error_->setObjectName("SetupError");
    stack->addWidget(error_);

    footer_ = new SetupFooter(this);
    // Clearing the plan is what leads back to the selection page, by way of setupPlanChanged and
    // sync(). The selection is left alone, so the user's ticks and versions are still there.
    connect(footer_, &SetupFooter::backRequested, this, [this] {
        model_.setSetupPlan(std::nullopt);
        model_.setSetupError(std::nullopt);
    });
    connect(footer_, &SetupFooter::closeRequested, this, &QDialog::reject);
    connect(footer_, &SetupFooter::previewRequested, this, &EnvironmentSetupSheet::preview);
    connect(footer_, &SetupFooter::installRequested, this, &EnvironmentSetupSheet::install);
    connect(footer_, &SetupFooter::openServicesRequested, this, [this] { leaveFor(Section::services); });
    stack->addWidget(footer_);

    // The braced list needs one common pointer type, so a signal with a different signature has to
    // be connected separately.
    for (const auto signal :
         {&WorkspaceModel::snapshotChanged, &WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
          &WorkspaceModel::setupPlanChanged, &WorkspaceModel::setupErrorChanged, &WorkspaceModel::setupInstalledChanged,
          &WorkspaceModel::statusChanged, &WorkspaceModel::activityChanged, &WorkspaceModel::stateIssueChanged}) {
        connect(&model_, signal, this, &EnvironmentSetupSheet::sync);
    }
    sync();
}

bool EnvironmentSetupSheet::busy() const {
    return model_.operation().has_value() || model_.scanning();
}

// The selection is not part of the model, so no model signal reports its change; sync() is
// therefore called here, after the change is made and the old preview is gone.
void EnvironmentSetupSheet::changeSelection(const std::function<void()>& change) {
    change();
    discardPreview();
    sync();
}

// A plan and its error describe the selection they were made from, so neither may survive a change
// to it. The next plan starts folded.
void EnvironmentSetupSheet::discardPreview() {
    showFullPlan_ = false;
    model_.setSetupPlan(std::nullopt);
    model_.setSetupError(std::nullopt);
}

// The pending packages are worked out against the snapshot at the moment of the click, not the one
// from the last redraw.
void EnvironmentSetupSheet::preview() {
    model_.previewSetup(selection_.pending(model_.snapshot()), portArgument(selection_.selectedPort()));
}

// Installs the plan held by the model, the same one sync() gives the review page, rather than
// working out a new one from the selection. Without a plan it does nothing.
void EnvironmentSetupSheet::install() {
    if (const std::optional<PackageInstallPlan>& plan = model_.setupPlan()) {
        model_.installSetup(*plan);
    }
}

// The sheet is window-modal, so it is closed before the window behind it changes section.
void EnvironmentSetupSheet::leaveFor(Section section) {
    accept();
    model_.setSection(section);
}

// While the installation runs, the newest activity line says more than the status does. With no
// operation the comparison is false, and the check for an empty activity list protects back().
QString EnvironmentSetupSheet::progressText() const {
    if (model_.operation() == installingTitle && !model_.activity().empty()) {
        return text(model_.activity().back().line);
    }
    return text(model_.status());
}

void EnvironmentSetupSheet::sync() {
    const Snapshot& snapshot = model_.snapshot();
    const bool isBusy = busy();
    const std::optional<PackageInstallPlan>& plan = model_.setupPlan();
    const OptionalInstallationList& installed = model_.setupInstalled();

    // The installed list takes precedence over the plan, here and in the visibility tests below:
    // with both set, the completion page appears and the review stays hidden.
    if (installed) {
        subtitle_->setText("The selected packages are ready to use.");
    } else if (plan) {
        subtitle_->setText("Review package changes in " + text(plan->prefix));
    } else {
        subtitle_->setText("Check a tool or choose a version to add it to the setup.");
    }

    completion_->setVisible(installed.has_value());
    review_->setVisible(!installed && plan);
    selectionPage_->setVisible(!installed && !plan);
    // Only the visible page is refreshed. A hidden one may hold old contents, because the sync()
    // that makes it visible also fills it.
    if (installed) {
        completion_->sync(*installed);
    } else if (plan) {
        review_->sync(*plan, snapshot, selection_.requested(snapshot), showFullPlan_);
    } else {
        selectionPage_->sync(snapshot, selection_, isBusy);
    }

    error_->setVisible(model_.setupError().has_value());
    error_->setMessage(text(model_.setupError().value_or("")));

    // The footer gets plain values and never reads the model itself from here. An error turns
    // nothingToInstall off even when everything selected is installed, and mayChange needs both a
    // state without an issue and a process not running as root.
    footer_->sync({
        .busy = isBusy,
        .progress = progressText(),
        .planShown = plan.has_value(),
        .installed = installed.has_value(),
        .nothingToInstall = selection_.allInstalled(snapshot) && !model_.setupError(),
        .pending = !selection_.pending(snapshot).empty(),
        .mayChange = !model_.stateIssue() && !model_.runsAsRoot(),
    });
    // The width is fixed, so this only fits the height to the page now shown.
    adjustSize();
}

// QDialog turns Escape into reject(), which would dismiss the sheet in the middle of an operation
// or scan; the key is swallowed while either runs.
void EnvironmentSetupSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && busy()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Only a close from the window system, such as the title bar button, is held back while busy. A
// close() made by the program is not spontaneous and goes through.
void EnvironmentSetupSheet::closeEvent(QCloseEvent* event) {
    if (event->spontaneous() && busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace fenmarl
