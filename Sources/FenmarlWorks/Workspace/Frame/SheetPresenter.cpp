#include "FenmarlWorks/Workspace/Frame/SheetPresenter.hpp"

#include <QDialog>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

namespace {

using Signal = void (WorkspaceModel::*)();

Signal changeSignal(SheetKind kind) {
    switch (kind) {
    case SheetKind::setup:
        return &WorkspaceModel::setupSheetChanged;
    case SheetKind::install:
        return &WorkspaceModel::installSheetChanged;
    case SheetKind::project:
        return &WorkspaceModel::projectSheetChanged;
    case SheetKind::database:
        return &WorkspaceModel::databaseProjectChanged;
    case SheetKind::changePort:
        return &WorkspaceModel::changingProjectPortChanged;
    case SheetKind::removal:
        return &WorkspaceModel::removingProjectChanged;
    case SheetKind::https:
        return &WorkspaceModel::httpsProjectChanged;
    case SheetKind::hostname:
        return &WorkspaceModel::hostnameProjectChanged;
    case SheetKind::configuration:
        return &WorkspaceModel::configurationProjectChanged;
    case SheetKind::review:
        return &WorkspaceModel::reviewChanged;
    }
    return &WorkspaceModel::reviewChanged;
}

// The add-site hand-off: a site registered while the sheet was open is taken from the model's hold
// and its configuration review begins (which the model ignores while it is busy; the hold goes
// either way, and the site stays pending until its card opens the review).
void reviewRegisteredSite(WorkspaceModel& model) {
    std::optional<Project> registered = model.registeredSiteReview();
    if (!registered) {
        return;
    }
    model.setRegisteredSiteReview(std::nullopt);
    model.reviewConfiguration(std::move(*registered));
}

} // namespace

SheetPresenter::SheetPresenter(WorkspaceModel& model, std::map<SheetKind, Builder> builders, QWidget& window)
    : QObject(&window), model_(model), builders_(std::move(builders)), window_(window) {
    for (const SheetKind kind : allSheetKinds) {
        connect(&model_, changeSignal(kind), this, [this, kind] { sync(kind); });
    }
}

QDialog* SheetPresenter::sheet(SheetKind kind) const {
    const auto found = shown_.find(kind);
    return found == shown_.end() ? nullptr : found->second.dialog.data();
}

void SheetPresenter::sync(SheetKind kind) {
    const std::optional<SheetSubject> held = heldSubject(model_, kind);
    QDialog* current = sheet(kind);
    if (!held) {
        dismiss(kind);
        return;
    }
    if (current && shown_[kind].identity == subjectIdentity(*held)) {
        return;
    }
    // A value of another identity replaces the sheet's content: the old sheet goes without writing
    // anything back, since the property already holds the new value.
    if (current) {
        shown_.erase(kind);
        current->QDialog::done(QDialog::Rejected);
        current->deleteLater();
    }
    present(kind, *held);
}

void SheetPresenter::present(SheetKind kind, const SheetSubject& subject) {
    const auto builder = builders_.find(kind);
    if (builder == builders_.end() || !builder->second) {
        return;
    }
    QDialog* dialog = builder->second(model_, subject, window_.window());
    if (!dialog) {
        return;
    }
    dialog->setObjectName(dialog->objectName().isEmpty() ? QString::fromLatin1(sheetPropertyName(kind))
                                                         : dialog->objectName());
    dialog->setWindowModality(Qt::WindowModal);
    shown_[kind] = Shown{dialog, subjectIdentity(subject)};
    connect(dialog, &QDialog::finished, this, [this, kind, dialog] { finished(kind, dialog); });
    dialog->open();
}

void SheetPresenter::dismiss(SheetKind kind) {
    if (QDialog* current = sheet(kind)) {
        // The model's word closes the sheet even while the sheet itself refuses to be dismissed (a
        // check still running), so the base class closes it. Its `finished` writes the (already
        // cleared) property back and runs the close handler.
        current->QDialog::done(QDialog::Rejected);
    }
}

void SheetPresenter::finished(SheetKind kind, QDialog* dialog) {
    if (sheet(kind) != dialog) {
        return;
    }
    shown_.erase(kind);
    dialog->deleteLater();
    clearSheetProperty(model_, kind);
    if (kind == SheetKind::project) {
        reviewRegisteredSite(model_);
    }
}

} // namespace fenmarl
