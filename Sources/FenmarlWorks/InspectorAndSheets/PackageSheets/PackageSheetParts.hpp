#pragma once

#include <optional>

#include <QDialog>
#include <QLabel>
#include <QString>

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

// A window-modal sheet. While `dismissalBlocked` holds, neither Escape nor the window's close
// request dismisses it; its own code and the presenter still can.
class PackageSheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit PackageSheetDialog(QWidget* parent = nullptr);

    bool dismissalBlocked() const { return dismissalBlocked_; }
    void reject() override;

protected:
    void setDismissalBlocked(bool blocked) { dismissalBlocked_ = blocked; }
    void closeEvent(QCloseEvent* event) override;

private:
    bool dismissalBlocked_ = false;
};

} // namespace fenmarl
