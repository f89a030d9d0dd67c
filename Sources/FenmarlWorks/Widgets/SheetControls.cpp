/*
 * Builds the small parts that sheets share: buttons with fixed roles, a busy bar, a copyable line
 * and the layouts that arrange them. The functions hand back plain Qt objects and keep no state.
 * Widgets made with a parent belong to it; the layouts and the code line come without one, so the
 * caller has to install or add them.
 */
#include "FenmarlWorks/Widgets/SheetControls.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonRole.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"

namespace fenmarl {
namespace {

QPushButton* cardActionButton(const QString& text, ButtonRole role, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    CardActionStyle::install(*button);
    setButtonRole(*button, role);
    // In a dialog an auto-default button becomes the default while it has focus, and Return would
    // then press it instead of the primary button.
    button->setAutoDefault(false);
    return button;
}

// The bar of a busy sheet sits in the very row that is disabled while it shows; drawn as that row
// it would turn grey. It is drawn enabled in the window's accent, the link colour, wherever it is.
class BusyBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        // initStyleOption() copies the widget's disabled state, so it is overridden here, after
        // that call.
        option.state |= QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Active);
        const QColor accent = AppColors::link().resolve(*this);
        // Set in all three groups, so the accent holds whichever of them the style looks up.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            option.palette.setColor(group, QPalette::Highlight, accent);
        }
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }
};

} // namespace

QProgressBar* busyIndicator(const BusyIndicatorLook& look, QWidget* parent) {
    auto* indicator = new BusyBar(parent);
    if (!look.objectName.isEmpty()) {
        indicator->setObjectName(look.objectName);
    }
    // A minimum and maximum that are both 0 make Qt draw a busy bar without a percentage.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(look.width == BusyIndicatorWidth::compact ? 44 : 56, 8);
    if (!look.accessibleName.isEmpty()) {
        indicator->setAccessibleName(look.accessibleName);
    }
    return indicator;
}

QLabel* codeLine(const QString& text, TextStyle style) {
    auto* label = new QLabel(text);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the size comes from the text style; the family stays the system's fixed font.
    mono.setPointSizeF(textStyleFont(*label, style).pointSizeF());
    label->setFont(mono);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QHBoxLayout* busyLineLayout(QWidget* indicator, QWidget* line) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(indicator, 0, Qt::AlignVCenter);
    // The indicator has stretch 0 and keeps its own width; the line has 1 and takes what is left.
    layout->addWidget(line, 1);
    return layout;
}

QPushButton* closingButton(const QString& text, QWidget* parent) {
    return cardActionButton(text, ButtonRole::cancel, parent);
}

QPushButton* primaryButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    appProminentStyle(*button);
    button->setAutoDefault(false);
    button->setDefault(true);
    return button;
}

QPushButton* destructiveButton(const QString& text, QWidget* parent) {
    return cardActionButton(text, ButtonRole::destructive, parent);
}

QHBoxLayout* sheetButtonLayout(const SheetButtonRowItems& items) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(items.spacing);
    for (QWidget* item : items.leading) {
        layout->addWidget(item, 0, Qt::AlignVCenter);
    }
    // Takes the spare width, so trailing items stay at the end even when there are no leading
    // ones.
    layout->addStretch(1);
    for (QWidget* item : items.trailing) {
        layout->addWidget(item);
    }
    return layout;
}

} // namespace fenmarl
