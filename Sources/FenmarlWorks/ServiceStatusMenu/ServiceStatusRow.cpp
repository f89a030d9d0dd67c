/*
 * Turns one installation into a line of icon, name, version and state pill. The constructor builds
 * the widgets and ends in sync, which later updates also use, so the first display and a refresh
 * follow the same path. The labels hold the displayed name and version, and the getters read them
 * back from there.
 */
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusRow.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

namespace {

constexpr qreal iconSize = 16;
constexpr int minimumGap = 5;

// An installation without a service record counts as unknown, so its row still gets a pill.
ServiceState stateOf(const Installation& installation) {
    return installation.service ? installation.service->state : ServiceState::unknown;
}

} // namespace

// There is no default case, so a compiler can warn when a new state is left out. Unknown, and a
// value outside the enumeration, reach the final return and share the warning tint with unhealthy.
ServiceStatePill serviceStatePill(ServiceState state) {
    switch (state) {
    case ServiceState::stopped:
        return {QStringLiteral("Stopped"), Tint::secondary()};
    case ServiceState::starting:
        return {QStringLiteral("Starting"), AppColors::link()};
    case ServiceState::running:
        return {QStringLiteral("Running"), AppColors::link()};
    case ServiceState::ready:
        return {QStringLiteral("Ready"), AppColors::positive()};
    case ServiceState::unhealthy:
        return {QStringLiteral("Unhealthy"), AppColors::warning()};
    case ServiceState::failed:
        return {QStringLiteral("Failed"), AppColors::danger()};
    case ServiceState::unknown:
        break;
    }
    return {QStringLiteral("Unknown"), AppColors::warning()};
}

QString serviceDisplayName(Component component) {
    if (component == Component::php) {
        return QStringLiteral("PHP-FPM");
    }
    return QString::fromStdString(title(component));
}

// The icon takes its component here and sync leaves it alone, so a row must keep being synced with
// installations of the same component.
ServiceStatusRow::ServiceStatusRow(const Installation& installation, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    layout->setSpacing(spacing);

    icon_ = new ComponentIcon(installation.component, iconSize);
    name_ = new QLabel(serviceDisplayName(installation.component));
    name_->setObjectName(QStringLiteral("ServiceName"));
    name_->setFont(textStyleFont(*this, TextStyle::callout, QFont::Medium));
    version_ = new QLabel;
    version_->setObjectName(QStringLiteral("ServiceVersion"));
    // The interface font's digits are of one width, so versions line up.
    version_->setFont(textStyleFont(*this, TextStyle::caption));
    version_->setForegroundRole(QPalette::PlaceholderText);
    // One line each: a long version gives way before the name, and neither wraps.
    version_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    version_->setMinimumWidth(0);
    const ServiceStatePill shown = serviceStatePill(stateOf(installation));
    pill_ = new StatusPill(shown.text, shown.tint);

    layout->addWidget(icon_);
    layout->addWidget(name_);
    // The version's ignored size hint gives it no width of its own; the stretch hands it what the
    // other items leave, which also keeps the pill at the trailing edge.
    layout->addWidget(version_, 1);
    layout->addSpacing(minimumGap);
    layout->addWidget(pill_);
    sync(installation);
}

// The accessible name is put together from the texts just set, so it must come after them. PHP at
// version 8.3.1 in the ready state reads "PHP-FPM 8.3.1, Ready".
void ServiceStatusRow::sync(const Installation& installation) {
    name_->setText(serviceDisplayName(installation.component));
    version_->setText(QString::fromStdString(installation.version));
    const ServiceStatePill shown = serviceStatePill(stateOf(installation));
    pill_->setText(shown.text);
    pill_->setTint(shown.tint);
    // One combined element for assistive technology.
    setAccessibleName(name_->text() + QLatin1Char(' ') + version_->text() + QStringLiteral(", ") + shown.text);
}

QString ServiceStatusRow::name() const {
    return name_->text();
}

QString ServiceStatusRow::version() const {
    // This is the full version even when the label is too narrow to show it.
    return version_->text();
}

} // namespace fenmarl
