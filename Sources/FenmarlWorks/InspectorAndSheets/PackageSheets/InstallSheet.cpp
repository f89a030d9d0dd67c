/*
 * Runs the install dialog as a view that is recomputed from the model. The lasting choices are a
 * formula name, a category and whether an install was started; the entry, its installed state and
 * the blocking of the sheet are worked out from these and the current snapshot whenever needed.
 * Model signals and user actions end in sync() or some of its parts, which bring the widgets in
 * line. The first show settles the initial choice, and install() hands a review to the model,
 * closing the sheet before or after the run depending on whether a component is required.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"

#include <algorithm>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogList.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogSelection.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogUnavailable.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallStatus.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageDetails.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {
namespace {

constexpr int rowSpacing = 18;

// The names in catalog order, kept so that a later snapshot can be compared with the one last
// seen.
std::vector<std::string> formulaNames(const std::vector<CatalogEntry>& catalog) {
    std::vector<std::string> names;
    for (const CatalogEntry& entry : catalog) {
        names.push_back(entry.formula);
    }
    return names;
}

} // namespace

QUrl InstallSheet::homebrewSetupAddress() {
    return QUrl(QStringLiteral("https://brew.sh/"));
}

// Builds the widgets from top to bottom, then connects the model and syncs once. The build
// functions have to come before sync(), because it uses the widget pointers they set.
InstallSheet::InstallSheet(WorkspaceModel& model, std::optional<Component> requiredComponent,
                           InstalledHandler onInstalled, QWidget* parent)
    : PackageSheetDialog(parent), model_(model), requiredComponent_(requiredComponent),
      onInstalled_(std::move(onInstalled)),
      openURL_([](const QUrl& address) { return QDesktopServices::openUrl(address); }) {
    setObjectName("InstallSheet");
    // The local variable is already in scope in its own initializer and hides the function
    // title(), hence the namespace in front of the call.
    const QString title = requiredComponent_
                              ? QStringLiteral("Install ") + QString::fromStdString(fenmarl::title(*requiredComponent_))
                              : QStringLiteral("Install Tool");
    setWindowTitle(title);
    setFixedWidth(sheetWidth);
    setMinimumHeight(minimumSheetHeight);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);
    stack->addWidget(new SheetHeading(title, "shippingbox", this), 0, Qt::AlignLeft);
    stack->addWidget(buildCatalogEmpty());
    stack->addWidget(buildBrowser());
    stack->addWidget(buildStatus());
    stack->addStretch(1);
    stack->addWidget(buildButtonRow());

    connect(&model_, &WorkspaceModel::snapshotChanged, this, &InstallSheet::catalogDelivered);
    for (const auto signal :
         {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged, &WorkspaceModel::stateIssueChanged,
          &WorkspaceModel::operationFailedChanged, &WorkspaceModel::statusChanged, &WorkspaceModel::activityChanged}) {
        connect(&model_, signal, this, &InstallSheet::sync);
    }
    // Records the starting catalog, so that a snapshot with the same names is not taken for a new
    // one.
    catalogNames_ = formulaNames(model_.snapshot().catalog);
    sync();
}

QWidget* InstallSheet::buildCatalogEmpty() {
    catalogEmpty_ = new CatalogUnavailable(requiredComponent_.has_value(), this);
    connect(catalogEmpty_, &CatalogUnavailable::settingsChosen, this, [this] {
        model_.setSection(Section::settings);
        reject();
    });
    connect(catalogEmpty_, &CatalogUnavailable::reloadChosen, this, [this] { model_.refresh(); });
    connect(catalogEmpty_, &CatalogUnavailable::homebrewSetupChosen, this, [this] {
        // setURLOpener() accepts an empty function, and calling one would throw.
        if (openURL_) {
            openURL_(homebrewSetupAddress());
        }
    });
    return catalogEmpty_;
}

QWidget* InstallSheet::buildBrowser() {
    browser_ = new QWidget(this);
    auto* column = new QVBoxLayout(browser_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // With a required component the category has no effect, so there is no picker and picker_
    // stays null; code that uses it runs on the browsing path.
    if (!requiredComponent_) {
        picker_ = new ToolCategoryPicker(category_, false, false, browser_);
        picker_->setObjectName("ToolCategoryPicker");
        connect(picker_, &ToolCategoryPicker::selectionChanged, this, [this] { chooseCategory(picker_->selection()); });
        column->addWidget(picker_, 0, Qt::AlignLeft);
    }

    auto* row = new QHBoxLayout;
    row->setSpacing(rowSpacing);
    list_ = new CatalogList;
    // The list already shows the new selection, so just the parts that depend on the chosen entry
    // are brought up to date.
    connect(list_, &CatalogList::chosen, this, [this](const std::string& formula) {
        selected_ = formula;
        syncDetails();
        syncButtons();
    });
    listSurface_ = panel(list_);
    listSurface_->setFixedSize(CatalogList::listWidth, CatalogList::listHeight);
    row->addWidget(listSurface_, 0, Qt::AlignTop);

    const QString detail = requiredComponent_
                               ? QStringLiteral("Refresh Homebrew metadata from Updates and try again.")
                               : QStringLiteral("Choose another category to browse the Homebrew catalog.");
    listEmpty_ = new EmptyPanel("shippingbox", QStringLiteral("No packages in this category"), detail);
    listEmpty_->setObjectName("NoPackages");
    auto* emptyFrame = new QWidget;
    emptyFrame->setObjectName("NoPackagesFrame");
    // As tall as the list it stands in for, so switching to a category without packages does not
    // make the row collapse.
    emptyFrame->setFixedHeight(CatalogList::listHeight);
    auto* emptyStack = new QVBoxLayout(emptyFrame);
    emptyStack->setContentsMargins(0, 0, 0, 0);
    emptyStack->addWidget(listEmpty_, 0, Qt::AlignTop);
    emptyStack->addStretch(1);
    row->addWidget(emptyFrame, 1);

    detailsColumn_ = new QWidget;
    detailsStack_ = new QVBoxLayout(detailsColumn_);
    detailsStack_->setContentsMargins(0, 0, 0, 0);
    choose_ = new EmptyPanel("list.bullet.rectangle", QStringLiteral("Choose a package"),
                             QStringLiteral("Select a formula to review its version and installation effects."));
    choose_->setObjectName("ChoosePackage");
    detailsStack_->addWidget(choose_);
    detailsStack_->addStretch(1);
    row->addWidget(detailsColumn_, 1, Qt::AlignTop);
    column->addLayout(row);
    return browser_;
}

QWidget* InstallSheet::buildStatus() {
    status_ = new InstallStatus(this);
    return status_;
}

QWidget* InstallSheet::buildButtonRow() {
    auto* row = new QWidget(this);
    close_ = closingButton(QStringLiteral("Close"), row);
    close_->setObjectName("CloseInstallSheet");
    connect(close_, &QPushButton::clicked, this, &InstallSheet::reject);
    // The text stays empty here; syncButtons() writes it once a formula is chosen and hides the
    // button until then.
    install_ = primaryButton(QString(), row);
    install_->setObjectName("InstallFormula");
    connect(install_, &QPushButton::clicked, this, &InstallSheet::install);
    row->setLayout(sheetButtonLayout({.trailing = {close_, install_}, .spacing = -1}));
    return row;
}

std::vector<CatalogEntry> InstallSheet::filtered() const {
    return filteredCatalog(model_.snapshot().catalog, requiredComponent_, category_);
}

// Looks the chosen name up among the entries listed now, so the result follows a new snapshot or
// category. It is empty when nothing is chosen or when the name is no longer listed, even though
// selected_ may still hold it.
std::optional<CatalogEntry> InstallSheet::entry() const {
    if (!selected_) {
        return std::nullopt;
    }
    const std::vector<CatalogEntry> entries = filtered();
    const auto found = std::ranges::find(entries, *selected_, &CatalogEntry::formula);
    return found == entries.end() ? std::nullopt : std::optional(*found);
}

bool InstallSheet::installed() const {
    const std::optional<CatalogEntry> chosen = entry();
    return chosen && installedNatively(*chosen, model_.snapshot().installed);
}

// installing_ is not reset after a run, so it is the model becoming idle that frees the sheet, for
// example after a failed install.
bool InstallSheet::blocked() const {
    return installing_ && modelBusy(model_);
}

// A dialog can receive several show events, such as after being hidden and shown again. shown_
// limits the initial choice to the first, so the user's later choices are kept.
void InstallSheet::showEvent(QShowEvent* event) {
    PackageSheetDialog::showEvent(event);
    if (shown_) {
        return;
    }
    shown_ = true;
    if (requiredComponent_) {
        selectRequiredPackage();
        return;
    }
    // A page may have asked for its own category; the next opening starts on all again.
    const ToolCategory requested = model_.requestedInstallCategory().value_or(ToolCategory::all);
    model_.setRequestedInstallCategory(std::nullopt);
    // The explicit call below applies the category whether or not the picker signals a change;
    // applying the same category twice gives the same state.
    picker_->setSelection(requested);
    chooseCategory(requested);
}

void InstallSheet::selectRequiredPackage() {
    selected_ = preselectedFormula(filtered(), requiredComponent_);
    sync();
}

// category_ has to change first, because entry() filters by it. A chosen formula that the new
// category also lists stays chosen; otherwise the choice is dropped.
void InstallSheet::chooseCategory(ToolCategory category) {
    category_ = category;
    if (selected_ && !entry()) {
        selected_.reset();
    }
    sync();
}

// Compares names and not versions: if a formula merely moves from 1.0 to 1.1, the names are equal
// and a plain sync() shows the new version. For a required component opened on an empty catalog,
// the first delivery changes the names while entry() is empty, so a formula is preselected then. A
// choice that is still listed is not replaced.
void InstallSheet::catalogDelivered() {
    std::vector<std::string> names = formulaNames(model_.snapshot().catalog);
    if (names != catalogNames_) {
        catalogNames_ = std::move(names);
        if (requiredComponent_ && !entry()) {
            selectRequiredPackage();
            return;
        }
    }
    sync();
}

// The entry is copied before anything else happens, so the review does not depend on a snapshot
// that may change while the install runs.
void InstallSheet::install() {
    const std::optional<CatalogEntry> chosen = entry();
    if (!chosen) {
        return;
    }
    const Review review{Review::Install{*chosen}};
    if (!requiredComponent_) {
        // The sheet is gone before the install starts; progress goes to the status line.
        WorkspaceModel& model = model_;
        // From here on only the local review and model reference are used, so the call below does
        // not rely on the sheet still existing.
        accept();
        model.execute(review, false);
        return;
    }
    // Set before execute(), so that a model signal sent during the call already finds the sheet
    // marked as installing.
    installing_ = true;
    QPointer<InstallSheet> sheet(this);
    // The callback holds a guarded pointer plus its own copies of the entry and the handler. If
    // the sheet was destroyed meanwhile, nothing happens and the handler is not called; otherwise
    // the sheet closes first and the handler runs without reading the sheet.
    model_.execute(review, false, [sheet, installedEntry = *chosen, onInstalled = onInstalled_] {
        if (sheet.isNull()) {
            return;
        }
        sheet->accept();
        if (onInstalled) {
            onInstalled(installedEntry);
        }
    });
    sync();
}

// Safe to repeat at any time, as the parts derive what they show from the model and the stored
// choices. The height comes last because it depends on which rows are now visible: a layout
// minimum of 400 gives 445, one of 510 gives 510.
void InstallSheet::sync() {
    syncCatalogEmpty();
    syncBrowser();
    syncDetails();
    syncStatus();
    syncButtons();
    // Rows that appear (the install status, a longer details pane) make the sheet taller rather
    // than squeezing the list.
    setMinimumHeight(std::max(minimumSheetHeight, layout()->minimumSize().height()));
}

void InstallSheet::syncCatalogEmpty() {
    catalogEmpty_->setVisible(model_.snapshot().catalog.empty());
    catalogEmpty_->sync(model_.scanning(), nativePrefix(model_.snapshot().brews).has_value(), modelBusy(model_));
}

// Emptiness is handled at two levels. Without a catalog the whole browser hides and
// CatalogUnavailable takes its place; with a catalog but no match for the filter, the list and the
// details give way to the "No packages" panel.
void InstallSheet::syncBrowser() {
    browser_->setVisible(!model_.snapshot().catalog.empty());
    const std::vector<CatalogEntry> entries = filtered();
    const bool empty = entries.empty();
    listSurface_->setVisible(!empty);
    // The surrounding frame is switched, not just the panel, since a visible frame would keep its
    // fixed height and its share of the row.
    listEmpty_->parentWidget()->setVisible(empty);
    detailsColumn_->setVisible(!empty);
    list_->setSections(catalogSections(entries, requiredComponent_, category_));
    // Comes after setSections(), because the row has to exist to be selected. selected_ has the
    // last word over whatever selection the rebuild restored.
    list_->setSelectedFormula(selected_);
    list_->setEnabled(!blocked());
}

// Replaces the details pane when the entry or the facts about it differ, and otherwise keeps the
// existing widget. That matters because many model signals lead here, and a new pane each time
// would lose the state of the old one.
void InstallSheet::syncDetails() {
    const std::optional<CatalogEntry> chosen = entry();
    choose_->setVisible(!chosen);
    if (!chosen) {
        if (details_ != nullptr) {
            details_->deleteLater();
            details_->hide();
            details_ = nullptr;
        }
        return;
    }
    const PackageDetailFacts facts{
        .prefix = nativePrefix(model_.snapshot().brews),
        .installed = installed(),
        .continuesAfterInstall = static_cast<bool>(onInstalled_),
    };
    if (details_ != nullptr && details_->entry() == *chosen && details_->facts() == facts) {
        return;
    }
    if (details_ != nullptr) {
        // deleteLater() leaves the old pane alive until control returns to the event loop, so it
        // is hidden at once to keep it from showing beside its successor.
        details_->hide();
        details_->deleteLater();
    }
    details_ = new PackageDetails(model_, *chosen, facts, detailsColumn_);
    // Index 0 puts the pane above the hidden "Choose a package" panel and the stretch that fills
    // the rest.
    detailsStack_->insertWidget(0, details_);
    // A child made after the sheet was shown stays hidden until told otherwise.
    details_->show();
    // Repeated from sync() because choosing a row calls this function directly, and a longer pane
    // must still be able to raise the height.
    setMinimumHeight(std::max(minimumSheetHeight, layout()->minimumSize().height()));
}

void InstallSheet::syncStatus() {
    status_->sync(model_, installing_);
}

// Install needs both a model that allows changes and a formula without a native installation.
// Close and the general dismissal follow the same blocked() test, so they lock and unlock
// together.
void InstallSheet::syncButtons() {
    const std::optional<CatalogEntry> chosen = entry();
    install_->setVisible(chosen.has_value());
    if (chosen) {
        install_->setText(QStringLiteral("Install ") + QString::fromStdString(chosen->formula));
    }
    install_->setEnabled(changesAllowed(model_) && !installed());
    close_->setEnabled(!blocked());
    setDismissalBlocked(blocked());
}

} // namespace fenmarl
