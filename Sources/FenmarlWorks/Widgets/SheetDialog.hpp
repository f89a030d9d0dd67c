#pragma once

#include <QDialog>

class QCloseEvent;

namespace fenmarl {

// A window-modal sheet that can hold itself open while it works: while `dismissalBlocked` holds,
// the window's close request does not dismiss it; close() from the presenter still does.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent = nullptr);

    bool dismissalBlocked() const { return dismissalBlocked_; }

protected:
    void setDismissalBlocked(bool blocked) { dismissalBlocked_ = blocked; }
    void closeEvent(QCloseEvent* event) override;

private:
    bool dismissalBlocked_ = false;
};

} // namespace fenmarl
