#pragma once

#include <functional>

class QMessageBox;
class QWidget;

namespace fenmarl {

// The alert that refuses a quit while an operation runs: "Kestrow is working" with one "Continue
// Working" button and no way to quit anyway. It never blocks the caller in a nested event loop: the
// box is shown application-modal and deletes itself when the user closes it.
class WorkingAlert {
public:
    // Shows the prepared box; tests hand in one that reads it instead.
    using Presenter = std::function<void(QMessageBox& box)>;

    explicit WorkingAlert(Presenter presenter = showModal);

    void present(QWidget* parent) const;

    // The application's presenter: open, application-modal, deleted on close.
    static void showModal(QMessageBox& box);

private:
    Presenter presenter_;
};

} // namespace fenmarl
