#pragma once

#include <QAbstractButton>
#include <QString>

namespace fenmarl {

// A plain button whose content is the widgets laid out inside it: no bezel, the whole frame takes
// the click, the shared hover highlight in a rounded rectangle of radius 7, and an accessible value
// beside its accessible name (a metric's number, the site list's count and state).
class OverviewButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OverviewButton(QWidget* parent = nullptr);

    void setAccessibleValue(const QString& value);
    QString accessibleValue() const { return value_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString value_;
};

} // namespace fenmarl
