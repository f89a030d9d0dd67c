/*
 * Makes the small building blocks of the inspector: fact rows, path labels, notes and dividers.
 * Each function returns a new widget without a parent, so the caller must place it in a layout or
 * otherwise own it. Fonts come from the shared text styles, and the secondary and rule colours
 * from the palette roles and app colours.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectionRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {
namespace {

// The secondary text colour, following the palette as the appearance changes.
void makeSecondary(QLabel& label) {
    label.setForegroundRole(QPalette::PlaceholderText);
}

// Takes all the width it is given but stays one unit high, so a layout cannot stretch it into a
// block.
class Divider : public QWidget {
public:
    Divider() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // The colour is resolved at each paint rather than stored, so a repaint after an appearance
    // change picks up the new one.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::rule().resolve(*this)); }
};

} // namespace

QWidget* divider() {
    return new Divider;
}

QWidget* inspectionRow(const QString& label, const QString& value) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("InspectionRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label, row);
    name->setFont(textStyleFont(*name, TextStyle::callout));
    makeSecondary(*name);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* shown = new QLabel(value, row);
    shown->setObjectName(label + QStringLiteral(" value"));
    shown->setAccessibleName(label);
    shown->setFont(textStyleFont(*shown, TextStyle::callout));
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(name, 0, Qt::AlignTop);
    // The name has stretch 0 and gets no share of spare width; the gap and the value, both with
    // factor 1, divide it between them.
    layout->addStretch(1);
    layout->addWidget(shown, 1, Qt::AlignTop);
    return row;
}

QLabel* pathLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(textStyleFont(*label, TextStyle::callout, QFont::DemiBold));
    return label;
}

QLabel* inspectorNote(const QString& text, NoteStyle style, bool secondary) {
    auto* label = new QLabel(text);
    label->setFont(textStyleFont(*label, style == NoteStyle::caption ? TextStyle::caption : TextStyle::callout));
    label->setWordWrap(true);
    if (secondary) {
        makeSecondary(*label);
    }
    return label;
}

} // namespace fenmarl
