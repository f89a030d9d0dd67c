#pragma once

#include <QString>
#include <QWidget>

#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"

class QLabel;

namespace fenmarl {

class WorkspaceMark;

// The title row of a sheet: the icon tile at 34 and the title in bold title 2, 10 apart, as wide
// as its content.
class SheetHeading : public QWidget {
    Q_OBJECT
public:
    SheetHeading(const QString& title, SymbolName icon, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;

private:
    HeadingLabel* title_;
    WorkspaceMark* mark_;
};

// The heading of a page: the icon tile at 42, the bold 32-point title over an optional secondary
// detail, and the caller's actions at their natural width on the right. The title column takes
// all the width the tile, the gaps and the actions leave; the row is at least 53 high.
class WorkspaceHeading : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 13;
    static constexpr int minimumHeight = 53;

    // `actions` may be null; the heading takes ownership.
    WorkspaceHeading(const QString& title, const QString& detail, SymbolName icon, QWidget* actions = nullptr,
                     QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // An empty detail hides the line.
    void setDetail(const QString& detail);
    QWidget* titleColumn() const { return column_; }

private:
    QWidget* column_;
    HeadingLabel* title_;
    QLabel* detail_;
};

// The title over a block inside a page: semibold, 19 points, announced as a heading.
HeadingLabel* blockTitle(const QString& title);

} // namespace fenmarl
