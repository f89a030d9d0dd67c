#pragma once

#include <QWidget>

namespace fenmarl {

class PanelBorder;

// The card surface: a rounded rectangle of radius 12 filled with the surface colour, with a 1-point
// rule border inside its edge drawn over everything inside it. The border takes no clicks, so
// controls beneath it stay reachable. No inner margin of its own.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);

    static constexpr qreal cornerRadius = 12.0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    PanelBorder* border_ = nullptr;
};

// `content` on the card surface, filling it and clipped to its shape. Callers give the content
// its own inner margin first.
Panel* panel(QWidget* content);

} // namespace fenmarl
