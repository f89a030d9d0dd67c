#pragma once

#include <vector>

#include <QString>

#include "FenmarlWorks/Widgets/TextStyles.hpp"

class QHBoxLayout;
class QLabel;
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

// The small indeterminate progress bar of a busy sheet or page, in the link colour even inside a
// disabled row; its owner shows and hides it.
QProgressBar* busyIndicator(const BusyIndicatorLook& look, QWidget* parent = nullptr);

// A line a user may copy, such as a sheet's address or a command: selectable, in the monospaced
// design at `style`'s size.
QLabel* codeLine(const QString& text, TextStyle style);

// The busy indicator and the line that says what runs, side by side without margins: the indicator
// leading, the line taking the rest of the width.
QHBoxLayout* busyLineLayout(QWidget* indicator, QWidget* line);

// "Cancel" or "Close": the card action look, cancel role, never the default button.
QPushButton* closingButton(const QString& text, QWidget* parent);
// The primary button: the prominent look and the default action (Return).
QPushButton* primaryButton(const QString& text, QWidget* parent);
// A removal: destructive role, card action look, no keyboard shortcut.
QPushButton* destructiveButton(const QString& text, QWidget* parent);

struct SheetButtonRowItems {
    // At the row's start, in order: a Back or removal button, the busy indicator, a status line.
    std::vector<QWidget*> leading;
    // At the row's end, in order: the closing button first, the primary button last.
    std::vector<QWidget*> trailing;
    // Between neighbours; -1 keeps the spacing of what holds the row.
    int spacing = 10;
};

// The layout of the row at the foot of a sheet, without margins: a row widget takes it with
// setLayout, a sheet's column adds it as it is.
QHBoxLayout* sheetButtonLayout(const SheetButtonRowItems& items);

} // namespace fenmarl
