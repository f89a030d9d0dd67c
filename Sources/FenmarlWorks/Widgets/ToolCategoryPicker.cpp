#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"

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
constexpr int segmentHeight = 22;

QString segmentTitle(ToolCategory category, ToolCategoryPickerVariant variant) {
    if (variant == ToolCategoryPickerVariant::services && category == ToolCategory::php) {
        return QStringLiteral("PHP-FPM");
    }
    return QString::fromStdString(title(category));
}

// One segment: checked while its category is the selection; the picker draws the track behind it.
class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setCheckable(true);
        setAutoExclusive(false);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(labelFont());
        return {metrics.horizontalAdvance(text()) + 2 * segmentPadding, segmentHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0, trackInset, 0, -trackInset);
        if (isChecked()) {
            QPainterPath thumb;
            thumb.addRoundedRect(frame, trackRadius - trackInset, trackRadius - trackInset);
            // Light: the card surface stands out of the grey track; dark: a lighter veil of the text colour.
            const bool dark = colorScheme(*this) == ColorScheme::dark;
            const QColor lit = dark ? withOpacity(primaryStyle(*this), isDown() ? 0.24 : 0.18)
                                    : AppColors::surface().resolve(*this);
            painter.fillPath(thumb, isDown() && !dark ? lit.darker(106) : lit);
            painter.setPen(QPen(withOpacity(primaryStyle(*this), 0.14), 1.0));
            painter.drawPath(thumb);
        } else if (isDown()) {
            QPainterPath pressed;
            pressed.addRoundedRect(frame, trackRadius - trackInset, trackRadius - trackInset);
            painter.fillPath(pressed, withOpacity(primaryStyle(*this), 0.08));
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
    QFont labelFont() const { return textStyleFont(*this, TextStyle::body, isChecked() ? QFont::Medium : QFont::Normal); }
};

} // namespace

ToolCategoryPicker::ToolCategoryPicker(ToolCategory selection, bool services, bool runtimes, QWidget* parent)
    : QWidget(parent), variant_(variant(services, runtimes)), selection_(selection), segments_(segments(variant_)) {
    setAccessibleName(label(variant_));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(trackInset, 0, trackInset, 0);
    row->setSpacing(0);
    for (const ToolCategorySegment& segment : segments_) {
        auto* button = new SegmentButton(segment.title, this);
        const ToolCategory category = segment.category;
        connect(button, &QAbstractButton::clicked, this, [this, category] {
            setSelection(category);
            syncButtons();
        });
        row->addWidget(button);
        buttons_.push_back(button);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    syncButtons();
}

ToolCategoryPickerVariant ToolCategoryPicker::variant(bool services, bool runtimes) {
    if (runtimes) {
        return ToolCategoryPickerVariant::runtimes;
    }
    return services ? ToolCategoryPickerVariant::services : ToolCategoryPickerVariant::tools;
}

std::vector<ToolCategorySegment> ToolCategoryPicker::segments(ToolCategoryPickerVariant variant) {
    std::vector<ToolCategory> categories;
    switch (variant) {
    case ToolCategoryPickerVariant::runtimes:
        categories = {ToolCategory::all, ToolCategory::php, ToolCategory::developerTools, ToolCategory::databases};
        break;
    case ToolCategoryPickerVariant::services:
        categories = {ToolCategory::all, ToolCategory::webServers, ToolCategory::php, ToolCategory::databases};
        break;
    case ToolCategoryPickerVariant::tools:
        categories = allToolCategories();
        break;
    }
    std::vector<ToolCategorySegment> result;
    for (const ToolCategory category : categories) {
        result.push_back({category, segmentTitle(category, variant)});
    }
    return result;
}

QString ToolCategoryPicker::label(ToolCategoryPickerVariant variant) {
    switch (variant) {
    case ToolCategoryPickerVariant::runtimes:
        return tr("Runtime category");
    case ToolCategoryPickerVariant::services:
        return tr("Service category");
    case ToolCategoryPickerVariant::tools:
        break;
    }
    return tr("Tool category");
}

void ToolCategoryPicker::setSelection(ToolCategory selection) {
    if (selection == selection_) {
        syncButtons();
        return;
    }
    selection_ = selection;
    syncButtons();
    emit selectionChanged();
}

void ToolCategoryPicker::syncButtons() {
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        buttons_[index]->setChecked(segments_[index].category == selection_);
    }
    update();
}

void ToolCategoryPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath track;
    track.addRoundedRect(frame, trackRadius, trackRadius);
    const QColor ink = primaryStyle(*this);
    painter.fillPath(track, withOpacity(ink, 0.06));
    painter.setPen(QPen(withOpacity(ink, 0.12), 1.0));
    painter.drawPath(track);
    // A thin divider between two neighbours when neither is the lit one.
    for (std::size_t index = 1; index < buttons_.size(); ++index) {
        if (buttons_[index - 1]->isChecked() || buttons_[index]->isChecked()) {
            continue;
        }
        const qreal x = buttons_[index]->geometry().left();
        painter.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
    }
}

} // namespace fenmarl
