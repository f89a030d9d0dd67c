#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace fenmarl {
namespace {

// The environment rides on its scope as a dynamic property, so it lives and dies with that object
// and needs no registry of its own.
constexpr const char* propertyName = "fenmarlViewEnvironment";

} // namespace
} // namespace fenmarl

Q_DECLARE_METATYPE(fenmarl::ViewEnvironment)

namespace fenmarl {

void setViewEnvironment(QObject& scope, ViewEnvironment environment) {
    scope.setProperty(propertyName, QVariant::fromValue(std::move(environment)));
    if (auto* widget = qobject_cast<QWidget*>(&scope)) {
        widget->update();
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            child->update();
        }
    } else if (&scope == QCoreApplication::instance() && qobject_cast<QApplication*>(&scope) != nullptr) {
        for (QWidget* widget : QApplication::allWidgets()) {
            widget->update();
        }
    }
}

ViewEnvironment viewEnvironment(const QWidget& widget) {
    for (const QWidget* scope = &widget; scope != nullptr; scope = scope->parentWidget()) {
        const QVariant value = scope->property(propertyName);
        if (value.isValid()) {
            return value.value<ViewEnvironment>();
        }
    }
    if (const QCoreApplication* application = QCoreApplication::instance()) {
        const QVariant value = application->property(propertyName);
        if (value.isValid()) {
            return value.value<ViewEnvironment>();
        }
    }
    return {};
}

} // namespace fenmarl
