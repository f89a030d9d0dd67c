#pragma once

#include <QWidget>

namespace fenmarl {

// A one-point line in the rule colour, resolved each time it paints so it follows the scheme,
// optionally inset from the leading edge.
class RuleDivider : public QWidget {
    Q_OBJECT
public:
    explicit RuleDivider(int leadingInset = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int leadingInset_;
};

} // namespace fenmarl
