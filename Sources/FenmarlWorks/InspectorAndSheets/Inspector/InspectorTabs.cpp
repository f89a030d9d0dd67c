#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorTabs.hpp"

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
constexpr int segmentHeight = 24;

// One segment sharing the track equally with the others; the lit one is a raised thumb.
class Segment : public QAbstractButton {
public:
    Segment(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        return {QFontMetrics(font()).horizontalAdvance(text()) + 22, segmentHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0, trackInset, 0, -trackInset);
        const bool dark = colorScheme(*this) == ColorScheme::dark;
        if (isChecked()) {
            QPainterPath thumb;
            thumb.addRoundedRect(frame, trackRadius - trackInset, trackRadius - trackInset);
            painter.fillPath(thumb, dark ? withOpacity(primaryStyle(*this), 0.18) : AppColors::surface().resolve(*this));
            painter.setPen(QPen(withOpacity(primaryStyle(*this), 0.14), 1.0));
            painter.drawPath(thumb);
        } else if (isDown()) {
            QPainterPath pressed;
            pressed.addRoundedRect(frame, trackRadius - trackInset, trackRadius - trackInset);
            painter.fillPath(pressed, withOpacity(primaryStyle(*this), 0.08));
        }
        if (hasFocus() && keyboardFocus_) {
            painter.setPen(QPen(AppColors::link().resolve(*this), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 3, 3);
        }
        painter.setFont(textStyleFont(*this, TextStyle::body, isChecked() ? QFont::Medium : QFont::Normal));
        painter.setPen(primaryStyle(*this));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    // The ring only for focus the keyboard moved here, not for the focus a window hands its first
    // control when it becomes active, which would read as a second lit segment.
    void focusInEvent(QFocusEvent* event) override {
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    bool keyboardFocus_ = false;
};

} // namespace

InspectorTabs::InspectorTabs(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InspectorSection"));
    setAccessibleName(QStringLiteral("Inspector section"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(trackInset, 0, trackInset, 0);
    row->setSpacing(0);
    for (const QString& title : titles()) {
        auto* segment = new Segment(title, this);
        segment->setObjectName(title + QStringLiteral("Tab"));
        connect(segment, &QAbstractButton::clicked, this, [this, title] {
            setTab(title);
            emit tabChosen(title);
        });
        row->addWidget(segment);
        segments_.push_back(segment);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTab(titles().front());
}

const QStringList& InspectorTabs::titles() {
    static const QStringList names{QStringLiteral("Details"), QStringLiteral("Config"), QStringLiteral("Logs")};
    return names;
}

void InspectorTabs::setTab(const QString& tab) {
    const QString lit = titles().contains(tab) ? tab : titles().front();
    for (QAbstractButton* segment : segments_) {
        segment->setChecked(segment->text() == lit);
    }
    update();
}

void InspectorTabs::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), trackRadius, trackRadius);
    const QColor ink = primaryStyle(*this);
    painter.fillPath(track, withOpacity(ink, 0.06));
    painter.setPen(QPen(withOpacity(ink, 0.12), 1.0));
    painter.drawPath(track);
}

} // namespace fenmarl
