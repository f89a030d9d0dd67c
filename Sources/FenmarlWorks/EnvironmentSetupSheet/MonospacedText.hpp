#pragma once

#include <QFont>

class QWidget;

namespace fenmarl {

// The caption style of `widget` in the system's fixed-width family: paths, formulae and versions.
QFont monospacedCaption(const QWidget& widget);

} // namespace fenmarl
