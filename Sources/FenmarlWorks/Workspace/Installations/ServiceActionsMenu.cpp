/*
 * Offers starting or stopping services in bulk from a button with a popup menu. Model signals run
 * sync, which recomputes both sets and the enabled states from them. Triggering an action starts
 * or stops nothing here: it stores a review holding the set in the model.
 */
#include "FenmarlWorks/Workspace/Installations/ServiceActionsMenu.hpp"

#include <QAction>
#include <QMenu>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationRules.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"

namespace fenmarl {

ServiceActionsMenu::ServiceActionsMenu(WorkspaceModel& model, QWidget* parent)
    : QPushButton(QStringLiteral("Service Actions"), parent), model_(model), menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("ServiceActions"));
    setToolTip(QStringLiteral(
        "Bulk actions are limited to manageable user services and preserve project dependencies when stopping."));
    installButtonStyle(*this, new ButtonLookStyle(buttonLookSpec(ButtonLook::glass, systemHasGlassButtons())),
                       HoverOutline::roundedRectangle(7));
    setSymbolIcon(*this, "ellipsis.circle", 14);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    startAll_ = menu_->addAction(QStringLiteral("Start All Managed User Services"));
    stopAll_ = menu_->addAction(QStringLiteral("Stop All Without Project Dependencies"));
    connect(startAll_, &QAction::triggered, this, [this] {
        // The action's enabled state is as old as the last sync(), so the permission to change is
        // asked again before the review is stored.
        if (modelMayChange(model_) && !startSet_.empty()) {
            model_.setReview(Review{Review::Group{ServiceAction::start, startSet_}});
        }
    });
    connect(stopAll_, &QAction::triggered, this, [this] {
        if (modelMayChange(model_) && !stopSet_.empty()) {
            model_.setReview(Review{Review::Group{ServiceAction::stop, stopSet_}});
        }
    });
    // Popped up by hand, so the button draws no menu indicator.
    connect(this, &QPushButton::clicked, this, &ServiceActionsMenu::popUp);

    // The list compiles only while the signals share one signature; a signal with other parameters
    // needs a connect of its own.
    for (auto signal : {&WorkspaceModel::snapshotChanged, &WorkspaceModel::preferencesChanged,
                        &WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
                        &WorkspaceModel::stateIssueChanged}) {
        connect(&model_, signal, this, &ServiceActionsMenu::sync);
    }
    sync();
}

void ServiceActionsMenu::sync() {
    // The qualification is needed: inside the class the plain name finds the accessor of the same
    // name, not the free function.
    startSet_ = fenmarl::startSet(model_.services());
    stopSet_ = fenmarl::stopSet(model_);
    const bool mayChange = modelMayChange(model_);
    startAll_->setEnabled(mayChange && !startSet_.empty());
    stopAll_->setEnabled(mayChange && !stopSet_.empty());
    // One usable action is enough: with an empty start set and two services to stop, the button
    // stays enabled and only the stop action can be chosen.
    setEnabled(mayChange && (!startSet_.empty() || !stopSet_.empty()));
}

void ServiceActionsMenu::popUp() {
    // Opens at the button's lower left corner and returns at once, without waiting for a choice.
    menu_->popup(mapToGlobal(QPoint(0, height())));
}

} // namespace fenmarl
