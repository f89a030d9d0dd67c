/*
 * Maps a component to the product mark and the symbol that its ProductIcon base takes.
 */
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"

namespace fenmarl {

ComponentIcon::ComponentIcon(Component component, qreal size, QWidget* parent)
    : ProductIcon(productMarkFromRawValue(rawValue(component)), SymbolName::named(icon(component)), size, parent),
      component_(component) {}

} // namespace fenmarl
