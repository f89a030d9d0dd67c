/*
 * Lays out one sidebar entry as a symbol, a title and, for the updates section, a count capsule
 * that paints itself. A count enters through setUpdateCount, which turns it into text for the
 * badge, shows or hides the badge and rewrites the row's accessible name; the badge then asks its
 * layout for a new size and repaints. Mouse events pass through the row to whatever lies beneath
 * it, so hover comes from the ContainerHover handed to the constructor.
 */
#include "FenmarlWorks/Workspace/Frame/SidebarRow.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Widgets/SectionSymbol.hpp"

namespace fenmarl {

namespace {

constexpr int badgeMarginX = 6;
constexpr int badgeMarginY = 2;

} // namespace

SidebarBadge::SidebarBadge(QWidget* parent) : QWidget(parent) {
    setFont(textStyleFont(*this, TextStyle::caption, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SidebarBadge::setText(const QString& text) {
    if (text_ == text) {
        return;
    }
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// The height is the floor for the width, so a short number gives a circle and not an upright oval:
// with a text 4 wide and a font 14 high, the height is 14 + 4 = 18 and the width max(4 + 12, 18) =
// 18.
QSize SidebarBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    const int height = metrics.height() + 2 * badgeMarginY;
    return {std::max(naturalWidth(font(), text_) + 2 * badgeMarginX, height), height};
}

void SidebarBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    const QColor ink = primaryStyle(*this);
    painter.fillPath(capsule, withOpacity(ink, 0.1));
    painter.setPen(ink);
    painter.drawText(frame, Qt::AlignCenter, text_);
}

void SidebarBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

SidebarRow::SidebarRow(Section section, ContainerHover& hover, QWidget* parent) : QWidget(parent), section_(section) {
    const QString title = QString::fromStdString(rawValue(section));
    setObjectName(QStringLiteral("Sidebar") + title);
    setAccessibleName(title);
    auto* layout = new QHBoxLayout(this);
    // 10 points inside the row, plus the highlight's room beside and above it.
    layout->setContentsMargins(10 + highlightOutsetX, highlightOutsetY, 10 + highlightOutsetX, highlightOutsetY);
    layout->setSpacing(9);

    auto* symbol = new SymbolView(sectionSymbol(section), 15, Tint(AppColors::link()));
    symbol->setFixedWidth(20);
    symbol->setAccessibleName(QString());
    symbol->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(symbol);

    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("SidebarTitle"));
    layout->addWidget(label);
    layout->addStretch(1);
    if (section == Section::updates) {
        badge_ = new SidebarBadge;
        badge_->setObjectName(QStringLiteral("UpdatesBadge"));
        // Hidden explicitly, so that showing the row does not bring up an empty capsule before the
        // first count.
        badge_->hide();
        layout->addWidget(badge_);
    }
    setMinimumHeight(minimumContentHeight + 2 * highlightOutsetY);
    // The row is transparent to clicks so the list selects it wherever it is hit.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hoverFeedback(*this, 8, hover);
}

// A negative count is treated like zero. In an English locale 1234 becomes 1,234 in the badge, and
// the row's accessible name ends in the same digits.
void SidebarRow::setUpdateCount(int count) {
    if (!badge_) {
        return;
    }
    badge_->setText(count > 0 ? QLocale().toString(count) : QString());
    badge_->setVisible(count > 0);
    // Has to follow setText, since the digits are read back from the badge.
    setAccessibleName(count > 0 ? QString::fromStdString(rawValue(section_)) + QStringLiteral(", ") + badge_->text()
                                : QString::fromStdString(rawValue(section_)));
}

} // namespace fenmarl
