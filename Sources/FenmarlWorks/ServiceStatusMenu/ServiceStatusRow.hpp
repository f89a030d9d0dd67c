#pragma once

#include <QString>
#include <QWidget>

#include "FenmarlCore/Models/Service.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

class QLabel;

namespace fenmarl {

class ComponentIcon;
class StatusPill;

// The pill a service state shows in the status panel.
struct ServiceStatePill {
    QString text;
    Tint tint;
};
ServiceStatePill serviceStatePill(ServiceState state);

// The name a service is listed under: "PHP-FPM" for PHP, else the tool kind's title.
QString serviceDisplayName(Component component);

// One service of the status panel: the tool's icon, its name and version on one line each, and the
// state's pill at the trailing end. Read by assistive technology as one element.
class ServiceStatusRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 8;
    static constexpr int verticalPadding = 7;

    explicit ServiceStatusRow(const Installation& installation, QWidget* parent = nullptr);

    // Shows the installation's version and state in place (the row keeps its identity).
    void sync(const Installation& installation);

    QString name() const;
    QString version() const;
    const StatusPill& pill() const { return *pill_; }

private:
    ComponentIcon* icon_;
    QLabel* name_;
    QLabel* version_;
    StatusPill* pill_;
};

} // namespace fenmarl
