#pragma once

#include <string>

#include <QWidget>

#include "FenmarlCore/Models/Component.hpp"

class QLabel;

namespace fenmarl {

class SetupCheckbox;
class SetupVersionMenu;
class SymbolView;
struct Snapshot;
struct SetupSelection;

// One tool's row on the selection page: its checkbox, its version (a menu for two or more catalog
// entries, the version as text for one, "Unavailable from Homebrew" for none) and, at the far end,
// "Installed <version>" or "Package only". Tinted faint blue while ticked and offered.
class SetupOptionRow : public QWidget {
    Q_OBJECT
public:
    SetupOptionRow(Component component, QWidget* parent = nullptr);

    Component component() const { return component_; }
    void sync(const Snapshot& snapshot, const SetupSelection& selection, bool busy);

    SetupCheckbox* checkbox() const { return checkbox_; }
    SetupVersionMenu* versionMenu() const { return menu_; }
    QLabel* versionText() const { return versionText_; }
    QLabel* statusText() const { return status_; }

signals:
    void toggled(Component component, bool ticked);
    void chosen(Component component, const std::string& formula);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Component component_;
    bool tinted_ = false;
    SetupCheckbox* checkbox_;
    SetupVersionMenu* menu_;
    QLabel* versionText_;
    QWidget* statusRow_;
    SymbolView* statusIcon_;
    QLabel* status_;
};

} // namespace fenmarl
