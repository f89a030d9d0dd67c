/*
 * Builds the main window's content and keeps it in step with the model. Typing goes to the model
 * through setSearch, and the model's signals lead back to syncSearch and syncStatus, which rewrite
 * the existing widgets. The model is held by reference, so it must outlive this view.
 */
#include "FenmarlWorks/Widgets/Workspace.hpp"

#include <QLineEdit>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"

namespace fenmarl {

namespace {

QString servicesDetail(const WorkspaceModel& model) {
    // Checked before the count, so an empty list during the launch discovery isn't reported as
    // having no services.
    if (model.isDiscoveringAtLaunch()) {
        return QStringLiteral("Kestrow is looking for Homebrew, its packages and their services.");
    }
    const std::size_t count = model.services().size();
    if (count == 0) {
        return QStringLiteral("No installed package runs a service yet.");
    }
    return count == 1 ? QStringLiteral("1 installed package runs a service.")
                      : QStringLiteral("%1 installed packages run a service.").arg(count);
}

} // namespace

// The search field exists before the heading because the heading takes it as an argument. The
// heading and panel start with an empty detail, which the syncStatus call at the end fills in.
Workspace::Workspace(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("Workspace"));
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("WorkspaceSearch"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(220);
    heading_ = new WorkspaceHeading(QStringLiteral("Overview"), QString(), "house", search_);
    pages_ = new EmptyPanel("server.rack", QStringLiteral("Local services"), QString());
    pages_->setObjectName(QStringLiteral("WorkspacePages"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(18);
    layout->addWidget(heading_);
    layout->addWidget(pages_);
    layout->addStretch(1);

    // textEdited fires for the user's edits only, so the setText in syncSearch doesn't send the
    // text back to the model.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setSearch(text.toStdString()); });
    connect(&model_, &WorkspaceModel::searchChanged, this, &Workspace::syncSearch);
    connect(&model_, &WorkspaceModel::searchFocusRequestChanged, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        // With the old text selected, the next keystroke replaces it.
        search_->selectAll();
    });
    connect(&model_, &WorkspaceModel::statusChanged, this, &Workspace::syncStatus);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &Workspace::syncStatus);
    connect(&model_, &WorkspaceModel::isDiscoveringAtLaunchChanged, this, &Workspace::syncStatus);
    // The signals report later changes only, so the model's present state is read once here.
    syncSearch();
    syncStatus();
}

void Workspace::syncStatus() {
    heading_->setDetail(QString::fromStdString(model_.status()));
    pages_->setDetail(servicesDetail(model_));
}

void Workspace::syncSearch() {
    const QString text = QString::fromStdString(model_.search());
    // Only a change from elsewhere is written back, so the cursor stays where the user types.
    if (search_->text() != text) {
        search_->setText(text);
    }
}

} // namespace fenmarl
