#pragma once

#include <QPushButton>
#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"

namespace fenmarl {

class WorkspaceModel;

// "Review Configuration": asks the model for the site's configuration review; disabled while the
// model is busy. Prominent as the card's primary action while the site is pending, else a card action.
class ReviewConfigurationButton : public QPushButton {
    Q_OBJECT
public:
    ReviewConfigurationButton(WorkspaceModel& model, const Project& project, bool prominent, QWidget* parent = nullptr);

    void setProject(const Project& project) { project_ = project; }

private:
    void sync();

    WorkspaceModel& model_;
    Project project_;
};

// The review and "Verify Site" actions of a card, 6 apart at their natural size. The review is
// there only while the site is not pending (the card's header holds it otherwise); Verify Site is
// disabled while busy and while the site is pending.
class SiteWorkflow : public QWidget {
    Q_OBJECT
public:
    SiteWorkflow(WorkspaceModel& model, const Project& project, QWidget* parent = nullptr);

    void setProject(const Project& project);
    ReviewConfigurationButton* review() const { return review_; }
    QPushButton* verify() const { return verify_; }

private:
    void sync();

    WorkspaceModel& model_;
    Project project_;
    ReviewConfigurationButton* review_;
    QPushButton* verify_;
};

// "Link Database…" or, once the site has a link or an older endpoint text, "Edit Database Link…":
// both present the site's database sheet. Disabled whenever changes are blocked.
class DatabaseActionButton : public QPushButton {
    Q_OBJECT
public:
    DatabaseActionButton(WorkspaceModel& model, const Project& project, QWidget* parent = nullptr);

    void setProject(const Project& project);

private:
    void sync();

    WorkspaceModel& model_;
    Project project_;
};

} // namespace fenmarl
