#pragma once

#include <vector>

#include <QString>

class QProgressBar;
class QPushButton;
class QWidget;

namespace fenmarl {

// Compact among a page's steps and beside a setup page's Done button; regular in a sheet's button
// row and beside a progress line.
enum class BusyIndicatorWidth { compact, regular };

struct BusyIndicatorLook {
    QString objectName;
    BusyIndicatorWidth width = BusyIndicatorWidth::regular;
    // What assistive technology reads for it; empty leaves the bar's own description.
    QString accessibleName;
};

// The small indeterminate progress bar of a busy sheet or page; its owner shows and hides it.
QProgressBar* busyIndicator(const BusyIndicatorLook& look, QWidget* parent = nullptr);

} // namespace fenmarl
