#pragma once

#include <functional>

#include <QWidget>

class QLayout;

namespace fenmarl {

// Shows its children in the first of two arrangements that fits: the wide one while the width it
// is given reaches what that arrangement needs, else the narrow one. The choice is made again on
// every resize and whenever a child's size changes; the widget never asks for more than the narrow
// arrangement's minimum width, so a narrow container can always take it.
class FittingStack : public QWidget {
    Q_OBJECT
public:
    // `arrange` lays the same children out anew for the given choice (true: the wide arrangement);
    // `wideWidth` tells the width the wide arrangement needs now.
    using Arrange = std::function<QLayout*(bool wide)>;
    using WideWidth = std::function<int()>;

    explicit FittingStack(QWidget* parent = nullptr);
    void setArrangements(Arrange arrange, WideWidth wideWidth);

    bool isWide() const { return wide_; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void choose();
    void apply(bool wide);

    Arrange arrange_;
    WideWidth wideWidth_;
    bool wide_ = true;
    int narrowMinimum_ = 0;
    bool choosing_ = false;
};

} // namespace fenmarl
