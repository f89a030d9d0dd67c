#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace fenmarl {

// One fact of the inspector in the callout style: the label in the secondary colour on the left,
// the value aligned right on every line and selectable, both on the first text baseline. The value
// label is named "<label> value" for tests and assistive technology.
QWidget* inspectionRow(const QString& label, const QString& value);

// The semibold callout label above a path row.
QLabel* pathLabel(const QString& text);

// A secondary line in the caption or callout style that wraps onto as many lines as it needs.
enum class NoteStyle { caption, callout };
QLabel* inspectorNote(const QString& text, NoteStyle style, bool secondary = true);

// A one-point horizontal rule in the palette's rule colour.
QWidget* divider();

} // namespace fenmarl
