#pragma once

#include <QDialog>
#include <QPointer>

class QCloseEvent;

namespace fenmarl {

// A window-modal sheet that can hold itself open while it works: while `dismissalBlocked` holds,
// the window's close request does not dismiss it; close() from the presenter still does.
//
// The sheet stays inside the main window it belongs to, above its status bar (`sheetRoom`): centred
// on that room, no larger than it, placed again whenever the sheet or the window changes size or
// moves. A sheet opened over another sheet hides that one until it closes, so only the sheet the
// user acts on shows.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent = nullptr);

    bool dismissalBlocked() const { return dismissalBlocked_; }
    // Gives the sheet `size`, held to its window's room for sheets; kept, so a window that grows
    // again gives the sheet back what it asked for. The content of a held sheet has to scroll or
    // shrink. A page that fills a sheet sizes it through this too.
    void fitSheet(QSize size);

protected:
    void setDismissalBlocked(bool blocked) { dismissalBlocked_ = blocked; }
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void coverSheetBelow();
    void uncoverSheetBelow();

    bool dismissalBlocked_ = false;
    bool placing_ = false;
    // Hidden by a sheet opened over it, which shows it again when it closes.
    bool covered_ = false;
    QSize wanted_;
    QPointer<QWidget> host_;
    QPointer<QDialog> below_;
};

} // namespace fenmarl
