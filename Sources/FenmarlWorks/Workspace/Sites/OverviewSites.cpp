/*
 * Shows the registered sites under a header that folds them open and shut. A click only flips the
 * flag in the shared view state; the state's signal then updates the header and moves the body, so
 * a change made elsewhere takes the same path. Changes of the preferences bring the rows into line
 * with the projects, reusing widgets by site id. The body's maximum height is what the animation
 * drives, and it is lifted again whenever no animation is running.
 */
#include "FenmarlWorks/Workspace/Sites/OverviewSites.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/CompactSiteRow.hpp"
#include "FenmarlWorks/SiteCard/SiteRule.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewButton.hpp"

namespace fenmarl {
namespace {

// The count on a faint capsule of the primary colour.
class CountBadge : public QLabel {
public:
    explicit CountBadge(QWidget* parent) : QLabel(parent) {
        setContentsMargins(7, 3, 7, 3);
        setFont(textStyleFont(*parent, TextStyle::caption, QFont::DemiBold));
        setForegroundRole(QPalette::PlaceholderText);
        setAlignment(Qt::AlignCenter);
    }

protected:
    // The capsule goes down first so the label's text lands on top of it. The corner radius is
    // half the height, so a badge 20 high gets round ends of radius 10. The painter must end
    // before QLabel::paintEvent, which opens its own on the same widget, and Qt allows one active
    // painter per device.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const QRectF frame = QRectF(rect());
        capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.fillPath(capsule, withOpacity(primaryStyle(*this), 0.07));
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

OverviewSites::OverviewSites(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent)
    : Panel(parent), model_(model), state_(state) {
    setObjectName(QStringLiteral("OverviewSites"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new OverviewButton(this);
    header_->setObjectName(QStringLiteral("RegisteredSitesHeader"));
    header_->setAccessibleName(QStringLiteral("Registered Sites"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(11, 8, 11, 8);
    row->setSpacing(9);
    chevron_ = new SymbolView("chevron.right", 11, Tint::secondary(), header_);
    chevron_->setFixedWidth(12);
    auto* title = new QLabel(QStringLiteral("Registered Sites"), header_);
    title->setFont(textStyleFont(*this, TextStyle::body, QFont::DemiBold));
    count_ = new CountBadge(header_);
    count_->setObjectName(QStringLiteral("RegisteredSitesCount"));
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(count_, 0, Qt::AlignVCenter);
    // Lets clicks on the chevron, title and badge fall through to the header button. It has to run
    // after these children exist, as the attribute is set on each one found here.
    for (QWidget* child : header_->findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    column->addWidget(header_);

    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("RegisteredSitesList"));
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    emptyDivider_ = new SiteRule(Qt::Horizontal, 0, body_);
    empty_ = new QLabel(QStringLiteral("No sites registered"), body_);
    empty_->setFont(textStyleFont(*this, TextStyle::callout));
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setContentsMargins(11, 11, 11, 11);
    bodyLayout_->addWidget(emptyDivider_);
    bodyLayout_->addWidget(empty_);
    column->addWidget(body_);
    body_->setVisible(state_.overviewSitesExpanded());

    animation_.setDuration(animationMilliseconds);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { body_->setMaximumHeight(value.toInt()); });
    // Runs only when an animation reaches its end. A closed body is hidden before its height limit
    // is lifted, otherwise it would spring back to full height; an open one needs the limit gone
    // so that rows added later can make it grow.
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        body_->setVisible(state_.overviewSitesExpanded());
        body_->setMaximumHeight(QWIDGETSIZE_MAX);
    });

    connect(header_, &QAbstractButton::clicked, this,
            [this] { state_.setOverviewSitesExpanded(!state_.overviewSitesExpanded()); });
    connect(&state_, &WorkspaceViewState::overviewSitesExpandedChanged, this, &OverviewSites::expandedChanged);
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &OverviewSites::syncRows);
    syncRows();
}

// Reads the layout and not entries_, because the map is sorted by id while the layout holds the
// display order. The cast skips the dividers and the empty text.
std::vector<CompactSiteRow*> OverviewSites::rows() const {
    std::vector<CompactSiteRow*> ordered;
    for (int index = 0; index < bodyLayout_->count(); ++index) {
        if (auto* row = qobject_cast<CompactSiteRow*>(bodyLayout_->itemAt(index)->widget())) {
            ordered.push_back(row);
        }
    }
    return ordered;
}

// Moves the entries of sites that still exist from entries_ to kept, building those for new ids,
// so that whatever remains in entries_ belongs to sites that are gone and is deleted. Once built,
// rows are kept up to date even while the list is collapsed.
void OverviewSites::syncRows() {
    const std::vector<Project>& projects = model_.preferences().projects;
    emptyDivider_->setVisible(projects.empty());
    empty_->setVisible(projects.empty());
    // The rows are built when the list first opens: a collapsed list of many sites would otherwise
    // cost the window's start a row of widgets per site that nobody sees.
    if (!state_.overviewSitesExpanded() && entries_.empty()) {
        syncHeader();
        return;
    }
    std::map<Uuid, Entry> kept;
    for (const Project& project : projects) {
        if (const auto found = entries_.find(project.id); found != entries_.end()) {
            found->second.row->setProject(project);
            kept.emplace(project.id, found->second);
            entries_.erase(found);
        } else {
            kept.emplace(project.id, Entry{new SiteRule(Qt::Horizontal, 0, body_), new CompactSiteRow(model_, project, body_)});
        }
    }
    for (const auto& [id, gone] : entries_) {
        delete gone.divider;
        delete gone.row;
    }
    entries_ = std::move(kept);
    // Puts each pair back at its place in registration order. Sites A and B give divider A at 0,
    // row A at 1, divider B at 2 and row B at 3, which pushes the hidden empty divider and text to
    // the end.
    int position = 0;
    for (const Project& project : projects) {
        const Entry& entry = entries_.at(project.id);
        for (QWidget* widget : {entry.divider, static_cast<QWidget*>(entry.row)}) {
            bodyLayout_->removeWidget(widget);
            bodyLayout_->insertWidget(position++, widget);
            // New children of a visible parent start hidden, and a layout leaves hidden widgets
            // out of its size hint, which expandedChanged measures right after the first build.
            widget->show();
        }
    }
    syncHeader();
}

// Counts the projects in the preferences instead of the rows, as the rows may not be built yet.
// Three sites in an open list read "3 sites, Expanded" to assistive tools.
void OverviewSites::syncHeader() {
    const bool expanded = state_.overviewSitesExpanded();
    const qlonglong count = static_cast<qlonglong>(model_.preferences().projects.size());
    chevron_->setSymbol(expanded ? SymbolName("chevron.down") : SymbolName("chevron.right"));
    count_->setText(QLocale().toString(count));
    header_->setAccessibleValue(QStringLiteral("%1 sites, %2")
                                    .arg(count)
                                    .arg(expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed")));
}

// Builds the rows before anything is measured. Stopping an animation midway does not emit
// finished, so each path below has to set the visibility and height limit itself.
void OverviewSites::expandedChanged() {
    const bool expanded = state_.overviewSitesExpanded();
    if (expanded && entries_.empty()) {
        syncRows();
    }
    syncHeader();
    animation_.stop();
    // With reduced motion, or while this block is not on screen, the body jumps to its end state
    // and loses any limit left by the animation just stopped.
    if (viewEnvironment(*this).reduceMotion || !isVisible()) {
        body_->setMaximumHeight(QWIDGETSIZE_MAX);
        body_->setVisible(expanded);
        return;
    }
    const int full = body_->sizeHint().height();
    // The limit is set before the body is shown, so opening does not flash the full height first.
    // The body must also stay visible while it closes; the finished handler hides it. With a
    // content height of 150, opening runs from 0 to 150 and closing from 150 to 0.
    body_->setMaximumHeight(expanded ? 0 : body_->height());
    body_->setVisible(true);
    animation_.setStartValue(expanded ? 0 : body_->height());
    animation_.setEndValue(expanded ? full : 0);
    animation_.start();
}

} // namespace fenmarl
