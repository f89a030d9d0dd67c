#pragma once

#include <vector>

#include <QString>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewButton.hpp"

class QLabel;

namespace fenmarl {

class WorkspaceModel;

// "<ready> of <count>" for the installations with a service, only ready ones counted; "—" for none.
QString readyServicesValue(const std::vector<Installation>& services);
// The number of updates in the locale's style, or "Unknown" while the check for them did not run.
QString updatesValue(const Snapshot& snapshot);

// One metric of the strip: its symbol, the value over its title and a chevron; a click opens its page.
class OverviewMetric : public OverviewButton {
    Q_OBJECT
public:
    OverviewMetric(const QString& title, SymbolName icon, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const;
    QString title() const;

private:
    QLabel* value_;
    QLabel* title_;
};

// The strip of the Ready Services, Sites and Updates metrics on one card.
class OverviewSummary : public Panel {
    Q_OBJECT
public:
    explicit OverviewSummary(WorkspaceModel& model, QWidget* parent = nullptr);

    OverviewMetric* readyServices() const { return readyServices_; }
    OverviewMetric* sites() const { return sites_; }
    OverviewMetric* updates() const { return updates_; }

private:
    OverviewMetric* metric(const QString& title, SymbolName icon, Section section);
    void sync();

    WorkspaceModel& model_;
    OverviewMetric* readyServices_;
    OverviewMetric* sites_;
    OverviewMetric* updates_;
};

} // namespace fenmarl
