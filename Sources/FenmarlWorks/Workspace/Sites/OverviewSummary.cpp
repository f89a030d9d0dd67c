/*
 * Turns the model's services, sites and updates into three clickable figures on one card. The free
 * functions format a figure, each metric displays one and reports clicks, and the summary connects
 * both ends to the model. A change of either the snapshot or the preferences recomputes all three
 * values, so no figure depends on which signal arrived. A click only sets the model's section.
 */
#include "FenmarlWorks/Workspace/Sites/OverviewSummary.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteRule.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

// The total is the size of the whole list, so an entry without a service record counts there but
// not as ready: one ready, one in another state and one without a record give "1 of 3". The record
// is tested before its state is read.
QString readyServicesValue(const std::vector<Installation>& services) {
    if (services.empty()) {
        return QStringLiteral("—");
    }
    const auto ready = std::count_if(services.begin(), services.end(), [](const Installation& each) {
        return each.service && each.service->state == ServiceState::ready;
    });
    return QString::number(ready) + QStringLiteral(" of ") + QString::number(services.size());
}

// A known but empty list gives a zero, which is kept apart from "Unknown".
QString updatesValue(const Snapshot& snapshot) {
    return snapshot.updatesKnown ? QLocale().toString(static_cast<qlonglong>(snapshot.updates.size()))
                                 : QStringLiteral("Unknown");
}

OverviewMetric::OverviewMetric(const QString& title, SymbolName icon, QWidget* parent) : OverviewButton(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    auto* symbol = new SymbolView(icon, 15, AppColors::link(), this);
    symbol->setFixedWidth(25);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    // Made without a parent because addLayout hands it to the row; the labels inside already
    // belong to the metric.
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    value_ = new QLabel(this);
    value_->setFont(systemFont(*this, 19, QFont::DemiBold));
    title_ = new QLabel(title, this);
    title_->setFont(textStyleFont(*this, TextStyle::caption));
    title_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(value_);
    column->addWidget(title_);
    row->addLayout(column);
    row->addStretch(1);
    row->addWidget(new SymbolView("chevron.right", 9, Tint::secondary(), this), 0, Qt::AlignVCenter);
    // Sends clicks on the symbols and labels to the button itself. Children added after this loop
    // would catch the mouse themselves.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setMinimumHeight(51);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
}

// Sets the accessible value along with the text, so that assistive tools announce the same figure
// as the one on screen.
void OverviewMetric::setValue(const QString& value) {
    value_->setText(value);
    setAccessibleValue(value);
}

QString OverviewMetric::value() const {
    return value_->text();
}

QString OverviewMetric::title() const {
    return title_->text();
}

OverviewSummary::OverviewSummary(WorkspaceModel& model, QWidget* parent) : Panel(parent), model_(model) {
    setObjectName(QStringLiteral("OverviewSummary"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(3);
    readyServices_ = metric(QStringLiteral("Ready Services"), "server.rack", Section::services);
    sites_ = metric(QStringLiteral("Sites"), "macwindow", Section::sites);
    updates_ = metric(QStringLiteral("Updates"), "arrow.down.circle", Section::updates);
    // The equal stretch factors divide the width among the metrics, while the rules between them
    // take only the width they need.
    row->addWidget(readyServices_, 1);
    row->addWidget(new SiteRule(Qt::Vertical, 24, this), 0, Qt::AlignVCenter);
    row->addWidget(sites_, 1);
    row->addWidget(new SiteRule(Qt::Vertical, 24, this), 0, Qt::AlignVCenter);
    row->addWidget(updates_, 1);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &OverviewSummary::sync);
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &OverviewSummary::sync);
    sync();
}

// The section is captured by value because the click handler runs long after this call has
// returned.
OverviewMetric* OverviewSummary::metric(const QString& title, SymbolName icon, Section section) {
    auto* made = new OverviewMetric(title, icon, this);
    made->setObjectName(title);
    connect(made, &QAbstractButton::clicked, this, [this, section] { model_.setSection(section); });
    return made;
}

void OverviewSummary::sync() {
    readyServices_->setValue(readyServicesValue(model_.services()));
    sites_->setValue(QLocale().toString(static_cast<qlonglong>(model_.preferences().projects.size())));
    updates_->setValue(updatesValue(model_.snapshot()));
}

} // namespace fenmarl
