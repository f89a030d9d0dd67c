/*
 * Keeps a button's role as an integer in a dynamic property, written by one function and read back
 * by the other under the same name.
 */
#include "FenmarlWorks/Widgets/ButtonRole.hpp"

#include <QAbstractButton>
#include <QVariant>

namespace fenmarl {
namespace {

constexpr const char* propertyName = "fenmarlButtonRole";

} // namespace

void setButtonRole(QAbstractButton& button, ButtonRole role) {
    button.setProperty(propertyName, static_cast<int>(role));
    // Setting a dynamic property does not repaint the button by itself.
    button.update();
}

ButtonRole buttonRole(const QAbstractButton& button) {
    const QVariant value = button.property(propertyName);
    // A button without a role yields an invalid variant, which converts to 0 and so reads as none.
    switch (value.toInt()) {
    case static_cast<int>(ButtonRole::cancel):
        return ButtonRole::cancel;
    case static_cast<int>(ButtonRole::destructive):
        return ButtonRole::destructive;
    default:
        return ButtonRole::none;
    }
}

} // namespace fenmarl
