/*
 * Each setter stores and signals only a real change, so a page that writes back the value it was
 * just told about ends the exchange instead of looping.
 */
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"

namespace fenmarl {

void WorkspaceViewState::setOverviewSitesExpanded(bool expanded) {
    if (overviewSitesExpanded_ != expanded) {
        // Stored first, so slots read the new value.
        overviewSitesExpanded_ = expanded;
        emit overviewSitesExpandedChanged();
    }
}

void WorkspaceViewState::setServiceCategory(ToolCategory category) {
    if (serviceCategory_ != category) {
        serviceCategory_ = category;
        emit serviceCategoryChanged();
    }
}

void WorkspaceViewState::setRuntimeCategory(ToolCategory category) {
    if (runtimeCategory_ != category) {
        runtimeCategory_ = category;
        emit runtimeCategoryChanged();
    }
}

} // namespace fenmarl
