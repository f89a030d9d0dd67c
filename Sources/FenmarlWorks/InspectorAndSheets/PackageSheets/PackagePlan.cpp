/*
 * Shows a model-held plan text for one formula and asks the model for a new one on request. A
 * click goes out to preview, and text reaches the panel only through sync, which runs once at
 * construction and again on each of three model signals. The model stays the single source: sync
 * looks the plan up afresh each time, so two of these blocks with the same key show the same text.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackagePlan.hpp"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageSheetParts.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {

PackagePlan::PackagePlan(WorkspaceModel& model, std::string formula, bool upgrading, int spacing, QWidget* parent)
    : QWidget(parent), model_(model), formula_(std::move(formula)), upgrading_(upgrading) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);

    preview_ = new QPushButton(QStringLiteral("Preview Package Changes"), this);
    preview_->setObjectName("PreviewPackageChanges");
    preview_->setAutoDefault(false);
    CardActionStyle::install(*preview_);
    stack->addWidget(preview_, 0, Qt::AlignLeft);

    // Built without a parent, because setWidget below gives ownership to the scroll area.
    text_ = new SheetLabel(QString(), SheetTextLook::captionCode);
    text_->setObjectName("PackagePlanText");
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setContentsMargins(planPadding, planPadding, planPadding, planPadding);
    text_->setAutoFillBackground(false);
    plan_ = new QScrollArea;
    plan_->setWidget(text_);
    plan_->setWidgetResizable(true);
    plan_->setFrameShape(QFrame::NoFrame);
    // A vertical scroller: long Homebrew lines wrap at the panel's width.
    plan_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    plan_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plan_->viewport()->setAutoFillBackground(false);
    surface_ = panel(plan_);
    surface_->setObjectName("PackagePlanPanel");
    surface_->setFixedHeight(planHeight);
    stack->addWidget(surface_);

    connect(preview_, &QPushButton::clicked, this, [this] { model_.preview(formula_, upgrading_); });
    connect(&model_, &WorkspaceModel::packagePlansChanged, this, &PackagePlan::sync);
    connect(&model_, &WorkspaceModel::operationChanged, this, &PackagePlan::sync);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &PackagePlan::sync);
    // Picks up a plan the model already holds and hides the panel otherwise.
    sync();
}

// The prefix keeps the two plans of one formula apart: nginx gives "install:nginx" or
// "upgrade:nginx". It has to match the key the model stores under, or sync finds nothing.
std::string PackagePlan::planKey(const std::string& formula, bool upgrading) {
    return (upgrading ? "upgrade:" : "install:") + formula;
}

void PackagePlan::sync() {
    // Reading only: neither root nor unreadable preferences stop a preview.
    preview_->setEnabled(!modelBusy(model_));
    const auto& plans = model_.packagePlans();
    // find adds no entry for a missing key; in that case the text is cleared and the panel hidden.
    const auto found = plans.find(planKey(formula_, upgrading_));
    const bool shown = found != plans.end();
    text_->setText(shown ? QString::fromStdString(found->second) : QString());
    surface_->setVisible(shown);
}

} // namespace fenmarl
