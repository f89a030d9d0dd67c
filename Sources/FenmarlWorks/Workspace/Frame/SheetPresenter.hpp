#pragma once

#include <functional>
#include <map>
#include <string>

#include <QObject>
#include <QPointer>

#include "FenmarlWorks/Workspace/Frame/SheetKind.hpp"

class QDialog;
class QWidget;

namespace fenmarl {

class WorkspaceModel;

// Presents the ten sheets from the model's properties: a sheet is built and opened window-modal
// when its property becomes true or holds a value, rebuilt when the held value changes identity,
// closed when the model clears the property, and every close, whatever its cause, writes false or
// nil back. Closing the add-site sheet then hands a just-registered site to its configuration review.
class SheetPresenter : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<QDialog*(WorkspaceModel&, const SheetSubject&, QWidget*)>;

    SheetPresenter(WorkspaceModel& model, std::map<SheetKind, Builder> builders, QWidget& window);

    // The sheet shown now for `kind`, or null.
    QDialog* sheet(SheetKind kind) const;

private:
    struct Shown {
        QPointer<QDialog> dialog;
        std::string identity;
    };

    void sync(SheetKind kind);
    void present(SheetKind kind, const SheetSubject& subject);
    void dismiss(SheetKind kind);
    void finished(SheetKind kind, QDialog* dialog);

    WorkspaceModel& model_;
    std::map<SheetKind, Builder> builders_;
    QWidget& window_;
    std::map<SheetKind, Shown> shown_;
};

} // namespace fenmarl
