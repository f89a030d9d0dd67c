#include "FenmarlWorks/SiteDatabaseSheet/DatabaseActionPicker.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {
namespace {

constexpr qreal trackRadius = 6.0;
constexpr int trackInset = 2;
constexpr int segmentPadding = 12;
constexpr int segmentHeight = 24;

// One segment in the look of the window's other segmented controls: the lit one on the surface.
class ActionSegment : public QAbstractButton {
public:
    ActionSegment(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        return {QFontMetrics(labelFont()).horizontalAdvance(text()) + 2 * segmentPadding, segmentHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0, trackInset, 0, -trackInset);
        const QColor ink = palette().color(QPalette::Active, QPalette::WindowText);
        if (isChecked() || isDown()) {
            QPainterPath thumb;
            thumb.addRoundedRect(frame, trackRadius - trackInset, trackRadius - trackInset);
            const bool dark = colorScheme(*this) == ColorScheme::dark;
            const QColor lit = isChecked() ? (dark ? withOpacity(ink, 0.18) : AppColors::surface().resolve(*this))
                                           : withOpacity(ink, 0.08);
            painter.fillPath(thumb, lit);
            if (isChecked()) {
                painter.setPen(QPen(withOpacity(ink, 0.14), 1.0));
                painter.drawPath(thumb);
            }
        }
        if (hasFocus()) {
            painter.setPen(QPen(AppColors::link().resolve(*this), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 3, 3);
        }
        painter.setFont(labelFont());
        painter.setPen(isEnabled() ? ink : withOpacity(ink, 0.45));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QFont labelFont() const {
        return textStyleFont(*this, TextStyle::body, isChecked() ? QFont::Medium : QFont::Normal);
    }
};

} // namespace

DatabaseActionPicker::DatabaseActionPicker(QWidget* parent) : QWidget(parent) {
    setObjectName("DatabaseAction");
    setAccessibleName(QStringLiteral("Database action"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(trackInset, 0, trackInset, 0);
    row->setSpacing(0);
    link_ = new ActionSegment(QStringLiteral("Link Existing"), this);
    create_ = new ActionSegment(QStringLiteral("Create & Link"), this);
    connect(link_, &QAbstractButton::clicked, this, [this] { setCreating(false); });
    connect(create_, &QAbstractButton::clicked, this, [this] { setCreating(true); });
    row->addWidget(link_);
    row->addWidget(create_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    link_->setChecked(true);
}

void DatabaseActionPicker::setCreating(bool creating) {
    link_->setChecked(!creating);
    create_->setChecked(creating);
    update();
    if (creating != creating_) {
        creating_ = creating;
        emit creatingChanged();
    }
}

void DatabaseActionPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), trackRadius, trackRadius);
    const QColor ink = palette().color(QPalette::Active, QPalette::WindowText);
    painter.fillPath(track, withOpacity(ink, 0.06));
    painter.setPen(QPen(withOpacity(ink, 0.12), 1.0));
    painter.drawPath(track);
}

} // namespace fenmarl
