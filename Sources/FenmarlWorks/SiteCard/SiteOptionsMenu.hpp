#pragma once

#include <QPushButton>

#include "FenmarlCore/Models/Sites.hpp"

class QAction;
class QMenu;

namespace fenmarl {

class WorkspaceModel;

// "Site Options": a bordered button that opens the site's menu of port, hostname, HTTPS, copying
// its address and removal. The port, HTTPS and removal items change the registration and are
// disabled whenever changes are blocked; the others only while the model is busy. Copy Site URL
// and the divider before it exist only while the site has an address.
class SiteOptionsMenu : public QPushButton {
    Q_OBJECT
public:
    SiteOptionsMenu(WorkspaceModel& model, const Project& project, QWidget* parent = nullptr);

    void setProject(const Project& project);
    QMenu* menu() const { return menu_; }

    QAction* changePort() const { return changePort_; }
    QAction* hostname() const { return hostname_; }
    QAction* https() const { return https_; }
    QAction* copyURL() const { return copyURL_; }
    QAction* removeSite() const { return remove_; }

private:
    void sync();
    void copySiteURL();

    WorkspaceModel& model_;
    Project project_;
    QMenu* menu_;
    QAction* changePort_;
    QAction* hostname_;
    QAction* https_;
    QAction* copyDivider_;
    QAction* copyURL_;
    QAction* remove_;
};

} // namespace fenmarl
