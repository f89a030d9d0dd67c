#pragma once

#include <QWidget>

namespace fenmarl {

// A one-point rule in the rule colour between the rows of a card.
class RowDivider : public QWidget {
    Q_OBJECT
public:
    explicit RowDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fenmarl
