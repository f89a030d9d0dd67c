/*
 * Builds the add-site dialog, keeps its widgets in step with the model and turns its fields into a
 * Project. Model signals and the source picker lead to sync(), which recomputes visibility,
 * enabled states and texts from starter_, submitting_, error_ and the model instead of patching
 * single widgets. The primary button runs register_(), which assembles the project, hands it over
 * and records a failure in error_ for the next sync() to show. Handlers should therefore change
 * state first and call sync() afterwards.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSheet.hpp"

#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/SiteStarterInstaller/SiteStarterInstaller.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/PortText.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSourcePicker.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SiteInput.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

namespace fenmarl {
namespace {

// The stored preference wins over the built-in default for new sites.
QString startingPort(const WorkspaceModel& model) {
    const std::optional<int> stored = model.preferences().newSiteHTTPPort;
    return QString::number(stored.value_or(LocalHTTPPort::siteDefault));
}

// An empty picker has no current data, so this returns an empty string; syncButtons() relies on
// that to keep the primary button disabled.
std::string chosenID(const QComboBox& picker) {
    return picker.currentData().toString().toStdString();
}

} // namespace

ProjectSheet::ProjectSheet(WorkspaceModel& model, QWidget* parent) : ProjectSheet(model, ProjectSheetSeams{}, parent) {}

// seams_ has to be filled before the body runs, because buildForm() copies the folder chooser and
// reads the home folder from it.
ProjectSheet::ProjectSheet(WorkspaceModel& model, ProjectSheetSeams seams, QWidget* parent)
    : SiteSheetDialog(parent), model_(model), seams_(std::move(seams)) {
    setObjectName("ProjectSheet");
    setWindowTitle(tr("Add Site"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(new SheetHeading(tr("Add Site"), "macwindow.badge.plus", this), 0, Qt::AlignLeft);

    source_ = new ProjectSourcePicker(this);
    // starter_ is the sheet's own copy of the picker's choice, and the rest of the sheet reads
    // that copy. It must be updated before sync(), which would otherwise push the old value back
    // into the picker.
    connect(source_, &ProjectSourcePicker::selectionChanged, this, [this] {
        starter_ = source_->selection();
        sync();
    });
    column->addWidget(source_);

    installComposer_ = new QPushButton(tr("Install Composer…"));
    installComposer_->setObjectName("InstallComposer");
    installComposer_->setAutoDefault(false);
    CardActionStyle::install(*installComposer_);
    connect(installComposer_, &QPushButton::clicked, this, [this] { askForPrerequisite(Component::composer); });
    composerPanel_ = new EmptyPanel("shippingbox", tr("Composer required"),
                                    tr("Review its Homebrew dependencies before installing."), installComposer_, this);
    composerPanel_->setObjectName("ComposerRequired");
    column->addWidget(composerPanel_);

    // buildForm() creates both form_ and explanation_, so it has to run before either is added to
    // the column.
    buildForm(this);
    column->addWidget(form_);
    column->addWidget(explanation_);
    buildRequirements(this);
    column->addWidget(requirements_);

    progress_ = new QWidget(this);
    progress_->setObjectName("CreationProgress");
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    QProgressBar* indicator = progressIndicator(progress_);
    progressTitle_ = sheetLabel({}, TextStyle::callout, false, progress_);
    progressTitle_->setObjectName("CreationTitle");
    progressColumn->addLayout(busyLineLayout(indicator, progressTitle_));
    progressLine_ = sheetLabel({}, TextStyle::caption, true, progress_);
    progressLine_->setObjectName("CreationLine");
    // Caps the activity line at two text lines plus two pixels, so long output cannot stretch the
    // sheet. With a line spacing of 15 the limit is 32 pixels.
    progressLine_->setMaximumHeight(2 * progressLine_->fontMetrics().lineSpacing() + 2);
    progressColumn->addWidget(progressLine_);
    column->addWidget(progress_);

    notice_ = failureNotice("SheetError", this);
    column->addWidget(notice_);

    cancel_ = closingButton(tr("Cancel"), this);
    cancel_->setObjectName("Cancel");
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    primary_ = primaryButton(tr("Register Site"), this);
    primary_->setObjectName("RegisterSite");
    connect(primary_, &QPushButton::clicked, this, &ProjectSheet::register_);
    column->addLayout(sheetButtonLayout({.trailing = {cancel_, primary_}}));

    // Replaces the built-in default that buildForm() gave the field. This happens once, so later
    // syncs leave a port the user has typed alone.
    port_->setPort(startingPort(model_));
    connectModel();
    // Comes last because sync() dereferences widgets created throughout the constructor, including
    // the notice and both buttons.
    sync();
}

void ProjectSheet::connectModel() {
    // The signals share one member-pointer type, which lets a single loop connect them all. sync()
    // may run several times for one model change, so it must stay cheap to repeat and must not
    // discard what the user typed.
    for (const auto signal :
         {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged, &WorkspaceModel::stateIssueChanged,
          &WorkspaceModel::operationFailedChanged, &WorkspaceModel::statusChanged, &WorkspaceModel::activityChanged,
          &WorkspaceModel::snapshotChanged}) {
        connect(&model_, signal, this, &ProjectSheet::sync);
    }
}

bool ProjectSheet::composerMissing() const {
    // Registering an existing folder has no starter and so never asks for Composer.
    return starter_ && requiresComposer(*starter_) && !model_.composer();
}

bool ProjectSheet::followingCreation() const {
    // Both parts are needed: work that was running before anything was submitted here disables the
    // form, but shows no creation progress and leaves Cancel usable.
    return submitting_ && modelBusy(model_);
}

void ProjectSheet::sync() {
    const bool busy = modelBusy(model_);
    source_->setEnabled(!busy);
    // Writes to the picker only on a real difference, so a selectionChanged that led here is not
    // answered with another change.
    if (source_->selection() != starter_) {
        source_->setSelection(starter_);
    }
    composerPanel_->setVisible(composerMissing());
    installComposer_->setEnabled(!busy);
    form_->setEnabled(!busy);
    // Refilling the pickers blocks their signals, so syncButtons() has to run after this to see
    // the ids now chosen.
    syncInstallationChoices();
    syncModeRows();
    syncRequirements();
    syncProgressAndNotice();
    syncButtons();
    setDismissalBlocked(followingCreation());
    // The height is fitted after the rows and panels above have been shown or hidden, since those
    // decide how much room is needed.
    fitToWidth(width);
}

void ProjectSheet::syncProgressAndNotice() {
    progress_->setVisible(followingCreation());
    const std::optional<std::string>& operation = model_.operation();
    progressTitle_->setText(operation ? QString::fromStdString(*operation) + QStringLiteral("…")
                                      : tr("Creating site…"));
    const bool hasLine = !model_.activity().empty();
    progressLine_->setVisible(hasLine);
    progressLine_->setText(hasLine ? QString::fromStdString(model_.activity().back().line) : QString());

    // An error caught by the sheet takes precedence over the model's status. The model's failure
    // is shown only after a submission from this sheet, so an unrelated failed operation does not
    // appear as this site's error.
    std::optional<QString> message = error_;
    if (!message && submitting_ && model_.operationFailed()) {
        message = QString::fromStdString(model_.status());
    }
    notice_->setVisible(message.has_value());
    notice_->setMessage(message.value_or(QString()));
}

void ProjectSheet::syncButtons() {
    cancel_->setEnabled(!followingCreation());
    primary_->setText(starter_ ? tr("Create %1 Site").arg(QString::fromStdString(title(*starter_)))
                               : tr("Register Site"));
    // Needs an id in both pickers, a model that allows changes, and Composer if the starter
    // requires it. Other fields are not checked here; a bad hostname, for example, leaves the
    // button enabled.
    primary_->setEnabled(!chosenID(*nginx_).empty() && !chosenID(*php_).empty() && changesAllowed(model_) &&
                         !composerMissing());
}

void ProjectSheet::register_() {
    // Clears the previous attempt first, so its message cannot linger beside a new result.
    error_.reset();
    submitting_ = false;
    try {
        const std::optional<Project> project = assembleProject();
        // The reason is already in error_ when no project comes back, so a sync is enough to show
        // it.
        if (!project) {
            sync();
            return;
        }
        if (!starter_) {
            // An exception here skips accept(), which keeps the sheet open with its fields intact
            // and the message in the notice.
            model_.registerProject(*project, makePortDefault_->isChecked());
            accept();
            return;
        }
        model_.createStarterSite(*project, *starter_, makePortDefault_->isChecked());
        // Set only once the call has returned: if it throws, the sheet does not count as
        // submitted. A sync triggered during the call still sees false, and the one at the end
        // catches up.
        submitting_ = true;
    } catch (const std::exception& failure) {
        error_ = QString::fromUtf8(failure.what());
    }
    sync();
}

std::optional<Project> ProjectSheet::assembleProject() {
    std::string directory = directory_->path().toStdString();
    std::string root = root_->path().toStdString();
    if (starter_) {
        // A blank name falls back to the folder suggested from the hostname, the same suggestion
        // the field shows as its placeholder.
        QString folder = trimmedOfSpacesAndTabs(folder_->text());
        if (folder.isEmpty()) {
            folder = suggestedFolder(hostname_->text());
        }
        // A failure to work out the destination is caught here and turned into the notice text;
        // exceptions thrown further down reach the handler in register_().
        try {
            directory = SiteStarterInstaller::destination(parent_->path().toStdString(), folder.toStdString());
        } catch (const std::exception& failure) {
            error_ = QString::fromUtf8(failure.what());
            return std::nullopt;
        }
        // Every starter serves its "public" folder.
        root = directory + "/public";
    }
    // Text that is no number arrives as port 0: "8080" gives 8080, "80a" gives 0. The value is
    // passed on without a range check here.
    Project project = Project::make(name_->text().toStdString(), directory, root, hostname_->text().toStdString(),
                                    portFromText(port_->port()), chosenID(*php_), chosenID(*nginx_));
    project.aliases = splitAliases(aliases_->text());
    // Stays empty for an existing folder, because starter_ is empty in that mode.
    project.phpFramework = starter_;
    return project;
}

void ProjectSheet::askForPrerequisite(Component component) {
    // Recorded before the factory runs and kept when it returns null, so prerequisite() still
    // reports what was asked for.
    prerequisite_ = component;
    QDialog* sheet = seams_.prerequisiteSheet ? seams_.prerequisiteSheet(model_, component, this) : nullptr;
    if (sheet == nullptr) {
        return;
    }
    // open() returns at once, so the sheet must delete itself on closing. Its finished signal
    // clears the request whether it was accepted or cancelled.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { prerequisite_.reset(); });
    sheet->open();
}

void ProjectSheet::showEvent(QShowEvent* event) {
    SiteSheetDialog::showEvent(event);
    sync();
}

} // namespace fenmarl
