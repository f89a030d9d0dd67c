#pragma once

#include <QWidget>

#include "FenmarlWorks/Model/Section.hpp"

class QLabel;

namespace fenmarl {

class ContainerHover;

// The count capsule of the Updates row: semibold caption digits 6 points in from the sides and 2
// from top and bottom, on the primary style at 0.1.
class SidebarBadge : public QWidget {
    Q_OBJECT
public:
    explicit SidebarBadge(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
};

// One page's row of the sidebar: its symbol (not read by accessibility), its title, and for the
// Updates page the badge. The row keeps 6 points beside it and 2 above and below for the hover
// highlight, which lights while the list's pointer lies in the row.
class SidebarRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumContentHeight = 36;
    static constexpr int highlightOutsetX = 6;
    static constexpr int highlightOutsetY = 2;

    SidebarRow(Section section, ContainerHover& hover, QWidget* parent = nullptr);

    Section section() const { return section_; }
    // Shows the badge with the count in the locale's digits, or hides it for zero. Only the
    // Updates row has one.
    void setUpdateCount(int count);
    SidebarBadge* badge() const { return badge_; }

private:
    Section section_;
    SidebarBadge* badge_ = nullptr;
};

} // namespace fenmarl
