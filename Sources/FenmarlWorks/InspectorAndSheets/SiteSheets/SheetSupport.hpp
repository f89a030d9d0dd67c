#pragma once

#include <QString>

#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/SheetDialog.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace fenmarl {

class NoticeRow;
class WorkspaceModel;

// The frame of the site sheets. While `dismissalBlocked` holds, Escape does not dismiss it either;
// the sheet's own buttons and the presenter still can.
class SiteSheetDialog : public SheetDialog {
    Q_OBJECT
public:
    explicit SiteSheetDialog(QWidget* parent = nullptr);

protected:
    // Makes the sheet exactly `width` wide and as tall as its content wrapped at that width; called
    // after every change of what the sheet shows.
    void fitToWidth(int width);
    void keyPressEvent(QKeyEvent* event) override;
};

// A plain-text label in `style`, in the secondary colour when `secondary`.
QLabel* sheetLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent);
// `label`'s font turned to the monospaced design of its style.
void useMonospace(QLabel& label);
// The orange failure notice of a sheet, empty until a message is set. It takes the height of its
// message wrapped at the sheet's width (a box layout would otherwise cap it at one line's height).
NoticeRow* failureNotice(const char* objectName, QWidget* parent);
// Draws `edit`'s placeholder in the disabled text colour while the field is disabled, so a disabled
// empty field looks as dimmed as one with text; it follows palette changes.
void dimPlaceholderWhenDisabled(QLineEdit& edit);
// The small indeterminate progress indicator of a sheet's button row.
QProgressBar* progressIndicator(QWidget* parent);

} // namespace fenmarl
