#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Component.hpp"

class QLabel;
class QPushButton;

namespace fenmarl {

class EmptyPanel;
class HTTPPortField;
class SetupOptionRow;
struct SetupSelection;
struct Snapshot;

// The selection page of the setup sheet: the "Web servers and PHP" and "Databases" groups of tool
// rows, the Nginx port row while an Nginx is about to be installed, and the notes under them; or,
// while the Homebrew catalog is empty, a panel that leads to Settings.
class SetupPackageSelection : public QWidget {
    Q_OBJECT
public:
    explicit SetupPackageSelection(QWidget* parent = nullptr);

    void sync(const Snapshot& snapshot, const SetupSelection& selection, bool busy);

    SetupOptionRow* row(Component component) const;
    HTTPPortField* portField() const { return port_; }
    QWidget* portRow() const { return portRow_; }
    QLabel* apacheWarning() const { return apacheWarning_; }
    QWidget* installedNote() const { return installedNote_; }
    EmptyPanel* catalogPanel() const { return catalogPanel_; }

signals:
    void toggled(Component component, bool ticked);
    void chosen(Component component, const std::string& formula);
    void portEdited(const QString& port);
    void openSettings();

private:
    QWidget* group(const QString& title, const std::vector<Component>& components);

    QWidget* groups_;
    EmptyPanel* catalogPanel_;
    std::vector<SetupOptionRow*> rows_;
    QWidget* portRow_;
    HTTPPortField* port_;
    QLabel* apacheWarning_;
    QWidget* installedNote_;
};

} // namespace fenmarl
