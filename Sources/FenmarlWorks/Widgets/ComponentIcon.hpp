#pragma once

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlWorks/Widgets/ProductIcon.hpp"

namespace fenmarl {

// The icon of a tool kind wherever a tool is listed: the mark of the kind's own raw value, falling
// back to the kind's symbol.
class ComponentIcon : public ProductIcon {
    Q_OBJECT

public:
    ComponentIcon(Component component, qreal size, QWidget* parent = nullptr);

    Component component() const { return component_; }

private:
    Component component_;
};

} // namespace fenmarl
