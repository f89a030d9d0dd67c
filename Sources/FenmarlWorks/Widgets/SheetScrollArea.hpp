#pragma once

#include <QScrollArea>

namespace fenmarl {

// The scrolling body of a sheet: as tall as its content while the sheet has room for it, so the
// sheet's height still follows what it shows; when the window holds the sheet to less, the content
// scrolls and the sheet's buttons, kept outside, stay in view. It draws nothing of its own.
class SheetScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit SheetScrollArea(QWidget* body, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
};

} // namespace fenmarl
