#pragma once

#include <QWidget>

namespace fenmarl {

// A one-point separator in the rule colour: a horizontal one spans its width, a vertical one has
// the given length.
class SiteRule : public QWidget {
    Q_OBJECT
public:
    explicit SiteRule(Qt::Orientation orientation, int length = 0, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    int length_;
};

} // namespace fenmarl
