/*
 * Builds a row of custom-drawn checkable buttons over a track that the parent widget paints. Which
 * segment is lit lives in the buttons' checked state: setLit() writes it, and both paint methods
 * read it, the segment for its thumb and label weight, the track for its dividers. A click travels
 * out as a segment index, and the owner is expected to answer with setLit().
 */
#include "FenmarlWorks/Widgets/SegmentedControl.hpp"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

constexpr qreal trackRadius = 6.0;
constexpr int trackInset = 2;
constexpr int segmentPadding = 11;

// One segment: the control draws the track behind it.
class Segment : public QAbstractButton {
public:
    Segment(const QString& text, int height, bool fill, QWidget* parent) : QAbstractButton(parent), height_(height) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        // An exclusive group refuses to uncheck its checked button, which would keep setLit() from
        // lighting none.
        setAutoExclusive(false);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(fill ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        return {QFontMetrics(labelFont()).horizontalAdvance(text()) + 2 * segmentPadding, height_};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 22 pixel segment gets an 18 pixel thumb; its corner radius drops by the same inset, 6
        // - 2 = 4, to run parallel to the track's.
        const QRectF frame = QRectF(rect()).adjusted(0, trackInset, 0, -trackInset);
        QPainterPath thumb;
        thumb.addRoundedRect(frame, trackRadius - trackInset, trackRadius - trackInset);
        if (isChecked()) {
            // Light: the card surface stands out of the grey track; dark: a lighter veil of the text colour.
            const bool dark = colorScheme(*this) == ColorScheme::dark;
            const QColor lit = dark ? withOpacity(primaryStyle(*this), isDown() ? 0.24 : 0.18)
                                    : AppColors::surface().resolve(*this);
            // Pressing darkens the light surface here; in the dark scheme the higher opacity
            // above, 0.24 against 0.18, already shows it.
            painter.fillPath(thumb, isDown() && !dark ? lit.darker(106) : lit);
            painter.setPen(QPen(withOpacity(primaryStyle(*this), 0.14), 1.0));
            painter.drawPath(thumb);
        } else if (isDown()) {
            painter.fillPath(thumb, withOpacity(primaryStyle(*this), 0.08));
        }
        if (hasFocus() && keyboardFocus_) {
            painter.setPen(QPen(AppColors::link().resolve(*this), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 3, 3);
        }
        QColor ink = palette().color(QPalette::Active, QPalette::WindowText);
        if (!isEnabled()) {
            ink = withOpacity(ink, 0.45);
        }
        painter.setFont(labelFont());
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    // The ring only for focus the keyboard moved here, not for the focus a window hands its first
    // control when it becomes active, which would read as a second lit segment.
    void focusInEvent(QFocusEvent* event) override {
        // Not cleared when focus leaves: paintEvent() also asks hasFocus(), and the next focus-in
        // sets it anew.
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    QFont labelFont() const { return textStyleFont(*this, TextStyle::body, isChecked() ? QFont::Medium : QFont::Normal); }

    int height_;
    bool keyboardFocus_ = false;
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList& titles, Look look, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // Only the sides are inset here. Segments inset top and bottom in their own painting, so they
    // take clicks over the control's full height.
    row->setContentsMargins(trackInset, 0, trackInset, 0);
    row->setSpacing(0);
    for (int index = 0; index < titles.size(); ++index) {
        auto* segment = new Segment(titles[index], look.segmentHeight, look.fillWidth, this);
        // Qt toggles a checkable button before it emits clicked, so setLit() has to follow for the
        // checked states to match the owner's choice again.
        connect(segment, &QAbstractButton::clicked, this, [this, index] { emit segmentClicked(index); });
        row->addWidget(segment);
        buttons_.push_back(segment);
    }
    setSizePolicy(look.fillWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedControl::setLit(int index) {
    for (std::size_t at = 0; at < buttons_.size(); ++at) {
        buttons_[at]->setChecked(static_cast<int>(at) == index);
    }
    // The dividers are painted by the control, not by the segments, so it needs a repaint too.
    update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), trackRadius, trackRadius);
    const QColor ink = primaryStyle(*this);
    painter.fillPath(track, withOpacity(ink, 0.06));
    painter.setPen(QPen(withOpacity(ink, 0.12), 1.0));
    painter.drawPath(track);
    // A thin divider between two neighbours when neither is the lit one.
    for (std::size_t index = 1; index < buttons_.size(); ++index) {
        // With three segments and the first lit, only the line between the second and third is
        // drawn; with the middle one lit, none is.
        if (buttons_[index - 1]->isChecked() || buttons_[index]->isChecked()) {
            continue;
        }
        const qreal x = buttons_[index]->geometry().left();
        painter.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
    }
}

} // namespace fenmarl
