#pragma once

#include <QWidget>

namespace fenmarl {

// A one-point separator in the rule colour, drawn each time it paints so it follows the appearance.
class RuleLine : public QWidget {
    Q_OBJECT
public:
    explicit RuleLine(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fenmarl
