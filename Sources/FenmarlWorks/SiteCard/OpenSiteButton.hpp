#pragma once

#include <QPushButton>

#include "FenmarlCore/Models/Sites.hpp"

namespace fenmarl {

class WorkspaceModel;

// "Open Site": opens the site in the browser through the model; disabled while the model is busy
// and while the site's configuration still waits for review, which its tooltip then says.
class OpenSiteButton : public QPushButton {
    Q_OBJECT
public:
    OpenSiteButton(WorkspaceModel& model, const Project& project, QWidget* parent = nullptr);

    void setProject(const Project& project);

private:
    void sync();

    WorkspaceModel& model_;
    Project project_;
};

} // namespace fenmarl
