#pragma once

#include <optional>

#include <QLabel>
#include <QString>

#include "FenmarlWorks/Widgets/SheetDialog.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

// The text looks of the package sheets.
enum class SheetTextLook {
    body,
    headline,    // body size, semibold
    title3,      // the third title size, semibold
    secondary,   // body in the secondary colour
    callout,     // callout in the secondary colour
    calloutCode, // callout, monospaced
    caption,
    captionSecondary, // caption in the secondary colour
    captionCode,      // caption, monospaced, selectable
    captionWarning,   // caption at medium weight in the warning colour
    captionOrange,    // caption in the warning colour
};

// A plain-text line that wraps and keeps its full height. A tinted look follows the appearance: its
// colour is resolved from the palette each time the label paints.
class SheetLabel : public QLabel {
    Q_OBJECT
public:
    SheetLabel(const QString& text, SheetTextLook look, QWidget* parent = nullptr);

    void setLook(SheetTextLook look);
    SheetTextLook look() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SheetTextLook look_;
    std::optional<Tint> tint_;
};

// The frame of the package sheets. While `dismissalBlocked` holds, neither Escape nor the closing
// button dismisses it either; its own code and the presenter still can.
class PackageSheetDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit PackageSheetDialog(QWidget* parent = nullptr);

    void reject() override;
};

} // namespace fenmarl
