#pragma once

class QWidget;

namespace fenmarl {

// The height `widget`'s layout needs at `width`, with every wrapped label measured at that width.
// Nested layouts keep the heights they cached for an older text until told it changed, so each one
// is invalidated first; a sheet of fixed width sets this as its height after every change.
int contentHeightForWidth(QWidget& widget, int width);

} // namespace fenmarl
