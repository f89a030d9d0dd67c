#include "FenmarlWorks/Widgets/SheetControls.hpp"

#include <QProgressBar>

namespace fenmarl {

QProgressBar* busyIndicator(const BusyIndicatorLook& look, QWidget* parent) {
    auto* indicator = new QProgressBar(parent);
    if (!look.objectName.isEmpty()) {
        indicator->setObjectName(look.objectName);
    }
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(look.width == BusyIndicatorWidth::compact ? 44 : 56, 8);
    if (!look.accessibleName.isEmpty()) {
        indicator->setAccessibleName(look.accessibleName);
    }
    return indicator;
}

} // namespace fenmarl
