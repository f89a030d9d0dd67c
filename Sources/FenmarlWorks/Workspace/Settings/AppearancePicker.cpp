#include "FenmarlWorks/Workspace/Settings/AppearancePicker.hpp"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {

namespace {

constexpr qreal radius = 6.0;
constexpr int inset = 2;
constexpr int segmentHeight = 22;

// "System", "Light" or "Dark": the raw value with its first letter in upper case.
QString segmentTitle(AppearancePreference appearance) {
    QString text = QString::fromStdString(rawValue(appearance));
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

class Segment : public QAbstractButton {
public:
    explicit Segment(const QString& text) {
        setText(text);
        setCheckable(true);
        setAutoExclusive(false);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(segmentHeight);
    }

protected:
    // The ring marks focus that came from the keyboard, not the focus a shown window hands out.
    void focusInEvent(QFocusEvent* event) override {
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0, inset, 0, -inset);
        const QColor ink = primaryStyle(*this);
        if (isChecked()) {
            QPainterPath thumb;
            thumb.addRoundedRect(frame, radius - inset, radius - inset);
            const bool dark = colorScheme(*this) == ColorScheme::dark;
            painter.fillPath(thumb, dark ? withOpacity(ink, 0.18) : AppColors::surface().resolve(*this));
            painter.setPen(QPen(withOpacity(ink, 0.14), 1.0));
            painter.drawPath(thumb);
        } else if (isDown()) {
            QPainterPath pressed;
            pressed.addRoundedRect(frame, radius - inset, radius - inset);
            painter.fillPath(pressed, withOpacity(ink, 0.08));
        }
        if (hasFocus() && keyboardFocus_) {
            painter.setPen(QPen(AppColors::link().resolve(*this), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 3, 3);
        }
        painter.setFont(textStyleFont(*this, TextStyle::body, isChecked() ? QFont::Medium : QFont::Normal));
        painter.setPen(isEnabled() ? ink : withOpacity(ink, 0.45));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool keyboardFocus_ = false;
};

} // namespace

AppearancePicker::AppearancePicker(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AppearancePicker"));
    setAccessibleName(QStringLiteral("Appearance"));
    setFixedSize(pickerWidth, segmentHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, 0, inset, 0);
    row->setSpacing(0);
    for (const AppearancePreference appearance : allAppearancePreferences()) {
        auto* segment = new Segment(segmentTitle(appearance));
        connect(segment, &QAbstractButton::clicked, this, [this, appearance] {
            // Lit by the stored setting only, not by the click itself.
            setSelection(selection_);
            emit chosen(appearance);
        });
        row->addWidget(segment, 1);
        buttons_.push_back(segment);
    }
    setSelection(AppearancePreference::system);
}

void AppearancePicker::setSelection(AppearancePreference selection) {
    selection_ = selection;
    const std::vector<AppearancePreference> all = allAppearancePreferences();
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        buttons_[index]->setChecked(all[index] == selection);
    }
    update();
}

void AppearancePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const QColor ink = primaryStyle(*this);
    painter.fillPath(track, withOpacity(ink, 0.06));
    painter.setPen(QPen(withOpacity(ink, 0.12), 1.0));
    painter.drawPath(track);
}

} // namespace fenmarl
