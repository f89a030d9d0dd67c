#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSourcePicker.hpp"

#include <QAbstractButton>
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
constexpr int segmentHeight = 24;

// One segment, drawn like the tool category picker's: the lit one on the card surface.
class SourceSegment : public QAbstractButton {
public:
    SourceSegment(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        return {QFontMetrics(labelFont()).horizontalAdvance(text()) + 2 * segmentPadding, segmentHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0, trackInset, 0, -trackInset);
        const bool dark = colorScheme(*this) == ColorScheme::dark;
        if (isChecked() || isDown()) {
            QPainterPath thumb;
            thumb.addRoundedRect(frame, trackRadius - trackInset, trackRadius - trackInset);
            const QColor lit =
                isChecked() ? (dark ? withOpacity(primaryStyle(*this), 0.18) : AppColors::surface().resolve(*this))
                            : withOpacity(primaryStyle(*this), 0.08);
            painter.fillPath(thumb, lit);
            if (isChecked()) {
                painter.setPen(QPen(withOpacity(primaryStyle(*this), 0.14), 1.0));
                painter.drawPath(thumb);
            }
        }
        if (hasFocus()) {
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

private:
    QFont labelFont() const {
        return textStyleFont(*this, TextStyle::body, isChecked() ? QFont::Medium : QFont::Normal);
    }
};

} // namespace

ProjectSourcePicker::ProjectSourcePicker(QWidget* parent) : QWidget(parent) {
    setObjectName("ProjectSource");
    setAccessibleName(tr("Project source"));
    choices_.push_back(std::nullopt);
    for (const SiteStarter starter : allSiteStarters()) {
        choices_.push_back(starter);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(trackInset, 0, trackInset, 0);
    row->setSpacing(0);
    for (const std::optional<SiteStarter>& choice : choices_) {
        const QString text = choice ? QString::fromStdString(title(*choice)) : tr("Existing Project");
        auto* button = new SourceSegment(text, this);
        connect(button, &QAbstractButton::clicked, this, [this, choice] { setSelection(choice); });
        row->addWidget(button);
        buttons_.push_back(button);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    syncButtons();
}

void ProjectSourcePicker::setSelection(std::optional<SiteStarter> selection) {
    const bool changed = selection != selection_;
    selection_ = selection;
    syncButtons();
    if (changed) {
        emit selectionChanged();
    }
}

void ProjectSourcePicker::syncButtons() {
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        buttons_[index]->setChecked(choices_[index] == selection_);
    }
    update();
}

void ProjectSourcePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), trackRadius, trackRadius);
    const QColor ink = primaryStyle(*this);
    painter.fillPath(track, withOpacity(ink, 0.06));
    painter.setPen(QPen(withOpacity(ink, 0.12), 1.0));
    painter.drawPath(track);
    for (std::size_t index = 1; index < buttons_.size(); ++index) {
        if (buttons_[index - 1]->isChecked() || buttons_[index]->isChecked()) {
            continue;
        }
        const qreal x = buttons_[index]->geometry().left();
        painter.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
    }
}

} // namespace fenmarl
