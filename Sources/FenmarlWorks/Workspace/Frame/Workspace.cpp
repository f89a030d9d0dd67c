/*
 * Assembles the main window's widget tree and ties two parts of it to the model. The constructor
 * takes the search field, inspector and overlay from the supplied views, puts sidebar, page area
 * and inspector into a splitter, stacks that with the status bar under the toolbar, and lays the
 * overlay on top. Afterwards syncLaunch and syncInspector follow the model's signals: one locks
 * the content, the other opens or closes the inspector column. The model is held by reference and
 * has to outlive this widget.
 */
#include "FenmarlWorks/Workspace/Frame/Workspace.hpp"

#include <QLineEdit>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Workspace/Frame/LaunchOverlayLayer.hpp"
#include "FenmarlWorks/Workspace/Frame/PageArea.hpp"
#include "FenmarlWorks/Workspace/Frame/RuleLine.hpp"
#include "FenmarlWorks/Workspace/Frame/SheetPresenter.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceSidebar.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceStatusBar.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceToolbar.hpp"
#include "FenmarlWorks/Workspace/Search/WorkspaceSearchField.hpp"

namespace fenmarl {

namespace {

// A column painted in one palette colour, so the panes read as surfaces of their own.
class ColumnSurface : public QWidget {
public:
    // Keeps a reference to the colour, which therefore has to outlive the column.
    ColumnSurface(const AdaptiveColor& color, bool leadingRule) : color_(color), leadingRule_(leadingRule) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color_.resolve(*this));
        // The rule is on the left edge for the inspector and on the right for the sidebar, so each
        // has it on the side facing the page area.
        if (leadingRule_) {
            painter.fillRect(QRect(0, 0, 1, height()), AppColors::rule().resolve(*this));
        } else {
            painter.fillRect(QRect(width() - 1, 0, 1, height()), AppColors::rule().resolve(*this));
        }
    }

private:
    const AdaptiveColor& color_;
    bool leadingRule_;
};

QWidget* inColumn(QWidget* view, const AdaptiveColor& color, bool leadingRule) {
    auto* column = new ColumnSurface(color, leadingRule);
    auto* layout = new QVBoxLayout(column);
    // Leaves one pixel free where ColumnSurface paints its rule; the view would otherwise cover
    // it.
    layout->setContentsMargins(leadingRule ? 1 : 0, 0, leadingRule ? 0 : 1, 0);
    layout->setSpacing(0);
    if (view) {
        layout->addWidget(view);
    }
    return column;
}

} // namespace

Workspace::Workspace(WorkspaceModel& model, QWidget* parent) : Workspace(model, standardWorkspaceViews(), parent) {}

Workspace::Workspace(WorkspaceModel& model, WorkspaceViews views, QWidget* parent)
    : QWidget(parent), model_(model), views_(std::move(views)) {
    setObjectName(QStringLiteral("Workspace"));
    viewState_ = new WorkspaceViewState(this);

    QLineEdit* search = views_.searchField ? views_.searchField(model_) : new WorkspaceSearchField(model_);
    toolbar_ = new WorkspaceToolbar(model_, search);

    sidebar_ = new WorkspaceSidebar(model_);
    QWidget* sidebarColumn = inColumn(sidebar_, AppColors::inspector(), false);
    sidebarColumn->setObjectName(QStringLiteral("SidebarColumn"));
    sidebarColumn->setMinimumWidth(WorkspaceSidebar::minimumColumnWidth);
    sidebarColumn->setMaximumWidth(WorkspaceSidebar::maximumColumnWidth);

    pageArea_ = new PageArea(model_, *viewState_, views_);
    // 700 - 164 = 536: with the sidebar at its minimum, the two columns together reach
    // minimumNavigationWidth.
    pageArea_->setMinimumWidth(minimumNavigationWidth - WorkspaceSidebar::minimumColumnWidth);

    inspectorColumn_ = inColumn(views_.inspector ? views_.inspector(model_) : nullptr, AppColors::inspector(), true);
    inspectorColumn_->setObjectName(QStringLiteral("InspectorColumn"));
    inspectorColumn_->setMinimumWidth(minimumInspectorWidth);
    inspectorColumn_->setMaximumWidth(maximumInspectorWidth);

    split_ = new QSplitter(Qt::Horizontal);
    split_->setObjectName(QStringLiteral("WorkspaceSplit"));
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    split_->addWidget(sidebarColumn);
    split_->addWidget(pageArea_);
    split_->addWidget(inspectorColumn_);
    // With stretch on the page area alone, extra window width goes there and the side columns keep
    // theirs.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setStretchFactor(2, 0);
    split_->setSizes({WorkspaceSidebar::idealColumnWidth, 10000, idealInspectorWidth});

    statusBar_ = new WorkspaceStatusBar(model_);

    // The toolbar stays out of content_, so disabling the content during launch discovery does not
    // disable the toolbar.
    content_ = new AccessibilityHiddenArea;
    content_->setObjectName(QStringLiteral("WorkspaceContent"));
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(split_, 1);
    contentLayout->addWidget(statusBar_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar_);
    layout->addWidget(content_, 1);

    // The factory may be unset or return null; in both cases the standard layer steps in, so
    // overlay_ is set afterwards and the accessor can dereference it.
    overlay_ = views_.launchOverlay ? views_.launchOverlay(model_, this) : nullptr;
    if (!overlay_) {
        overlay_ = new LaunchOverlayLayer(model_, nullptr, this);
    }
    overlay_->raise();
    sheets_ = new SheetPresenter(model_, views_.sheets, *this);

    connect(&model_, &WorkspaceModel::isDiscoveringAtLaunchChanged, this, &Workspace::syncLaunch);
    connect(&model_, &WorkspaceModel::inspectorChanged, this, &Workspace::syncInspector);
    // The signals report later changes, so the current state is applied once by hand.
    syncLaunch();
    syncInspector();
}

Workspace::~Workspace() = default;

bool Workspace::sitesExpanded() const {
    return viewState_->overviewSitesExpanded();
}

ToolCategory Workspace::serviceCategory() const {
    return viewState_->serviceCategory();
}

ToolCategory Workspace::runtimeCategory() const {
    return viewState_->runtimeCategory();
}

void Workspace::syncLaunch() {
    // Behind the checklist the window is neither usable nor read out.
    content_->setEnabled(!model_.isDiscoveringAtLaunch());
    content_->setHiddenFromAccessibility(model_.isDiscoveringAtLaunch());
}

// The width is set on the step from hidden to shown, so a further signal while the column is open
// leaves a dragged width alone. isHidden, unlike a negated isVisible, is false for a column that
// merely waits for its window, so an inspector open from the start does not take this path.
void Workspace::syncInspector() {
    const bool shown = model_.inspector();
    if (shown && inspectorColumn_->isHidden()) {
        // The column opens at its ideal width, taken from the page area.
        QList<int> sizes = split_->sizes();
        inspectorColumn_->show();
        if (sizes.size() == 3) {
            // Sizes of 186, 900 and 0 total 1086, so the page area gets 1086 - 186 - 312 = 588.
            // With a total of 900 the remainder is 402 and the page area's minimum of 536 wins;
            // the sum then exceeds the width, and the splitter fits the sizes itself.
            const int total = sizes[0] + sizes[1] + sizes[2];
            sizes[2] = idealInspectorWidth;
            sizes[1] = std::max(pageArea_->minimumWidth(), total - sizes[0] - idealInspectorWidth);
            split_->setSizes(sizes);
        }
    } else if (!shown) {
        inspectorColumn_->hide();
    }
}

} // namespace fenmarl
