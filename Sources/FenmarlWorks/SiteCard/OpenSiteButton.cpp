/*
 * Keeps an "Open Site" button in step with one site and the model. The constructor connects the
 * click and two model signals, then calls sync() once, because signals report only later changes.
 * Both those signals and setProject() end in sync(), which derives the enabled state and the
 * tooltip afresh.
 */
#include "FenmarlWorks/SiteCard/OpenSiteButton.hpp"

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteActionGates.hpp"
#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"

namespace fenmarl {

OpenSiteButton::OpenSiteButton(WorkspaceModel& model, const Project& project, QWidget* parent)
    : QPushButton(QStringLiteral("Open Site"), parent), model_(model), project_(project) {
    setObjectName(QStringLiteral("OpenSite"));
    appGlassStyle(*this);
    setButtonSymbol(*this, "arrow.up.right");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The lambda reads project_ at the moment of the click, so a later setProject() needs no new
    // connection.
    connect(this, &QPushButton::clicked, this, [this] { model_.open(project_, false); });
    connect(&model_, &WorkspaceModel::operationChanged, this, &OpenSiteButton::sync);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &OpenSiteButton::sync);
    sync();
}

void OpenSiteButton::setProject(const Project& project) {
    project_ = project;
    sync();
}

void OpenSiteButton::sync() {
    // An absent flag counts as not pending.
    const bool pending = project_.configurationPending.value_or(false);
    setEnabled(!siteActionsBusy(model_) && !pending);
    setToolTip(pending ? QStringLiteral("Apply the site configuration before opening.")
                       : QStringLiteral("Open this site in your browser."));
}

} // namespace fenmarl
