#pragma once

#include <map>
#include <vector>

#include <QVariantAnimation>

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

class QLabel;
class QVBoxLayout;

namespace fenmarl {

class CompactSiteRow;
class OverviewButton;
class SymbolView;
class WorkspaceModel;
class WorkspaceViewState;

// The collapsible "Registered Sites" block: a header button with the count badge that toggles the
// workspace's `overviewSitesExpanded`, and, only while expanded, a divider and a compact row per
// site in registration order (or "No sites registered"). The rows are built when the list first
// opens and are then kept by site id.
class OverviewSites : public Panel {
    Q_OBJECT
public:
    static constexpr int animationMilliseconds = 160;

    OverviewSites(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent = nullptr);

    OverviewButton* header() const { return header_; }
    QWidget* body() const { return body_; }
    // The rows in their order.
    std::vector<CompactSiteRow*> rows() const;
    QLabel* emptyText() const { return empty_; }
    // Whether the body is being animated open or shut right now.
    bool animating() const { return animation_.state() == QAbstractAnimation::Running; }

private:
    void syncRows();
    void syncHeader();
    void expandedChanged();

    WorkspaceModel& model_;
    WorkspaceViewState& state_;
    OverviewButton* header_;
    SymbolView* chevron_;
    QLabel* count_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    QWidget* emptyDivider_;
    QLabel* empty_;
    struct Entry {
        QWidget* divider;
        CompactSiteRow* row;
    };
    std::map<Uuid, Entry> entries_;
    QVariantAnimation animation_;
};

} // namespace fenmarl
