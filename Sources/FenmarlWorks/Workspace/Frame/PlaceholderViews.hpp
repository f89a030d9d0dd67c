#pragma once

#include <QDialog>
#include <QString>

#include "FenmarlWorks/Widgets/Symbol.hpp"

class QLineEdit;

namespace fenmarl {

class WorkspaceModel;

// A page whose view has not been built yet: its heading and an empty panel naming it.
QWidget* placeholderPage(const QString& title, SymbolName icon);

// The search field until its own view exists: writes `search` on each edit, follows changes of it
// made elsewhere and takes the focus on each focus request.
QLineEdit* placeholderSearchField(WorkspaceModel& model);

// A sheet whose view has not been built yet: its title and a Close button that rejects it.
class PlaceholderSheet : public QDialog {
    Q_OBJECT
public:
    PlaceholderSheet(const QString& title, QWidget* parent);
};

} // namespace fenmarl
