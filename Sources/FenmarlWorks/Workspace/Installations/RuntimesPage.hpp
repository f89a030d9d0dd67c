#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Model/ToolCategory.hpp"

class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class EmptyPanel;
class EnvironmentCard;
class RuntimeList;
class ToolCategoryPicker;
class WorkspaceModel;
class WorkspaceViewState;

// The page of every discovered installation that is not a web server, one runtime list per
// non-empty group (PHP, Developer Tools, Databases) of the chosen category, "Install Runtime" for
// that category (PHP for All), and the Python and Perl environments found in the registered sites.
class RuntimesPage : public QWidget {
    Q_OBJECT
public:
    RuntimesPage(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent = nullptr);

    // The installations the page lists under `category`: no web servers, discovery order kept.
    static std::vector<Installation> runtimes(const std::vector<Installation>& installed, ToolCategory category);

    QPushButton* installButton() const { return install_; }
    ToolCategoryPicker* categoryPicker() const { return picker_; }
    // The group lists in page order, shown or not.
    std::vector<RuntimeList*> groups() const { return groups_; }
    EmptyPanel* noMatches() const { return noMatches_; }
    EmptyPanel* noEnvironments() const { return noEnvironments_; }
    std::vector<EnvironmentCard*> environmentCards() const;

private:
    void sync();
    void syncEnvironments();

    WorkspaceModel& model_;
    WorkspaceViewState& state_;
    QPushButton* install_ = nullptr;
    ToolCategoryPicker* picker_ = nullptr;
    std::vector<RuntimeList*> groups_;
    EmptyPanel* noMatches_ = nullptr;
    EmptyPanel* noEnvironments_ = nullptr;
    QVBoxLayout* environmentsLayout_ = nullptr;
    std::map<std::string, EnvironmentCard*> cards_;
    std::vector<std::string> cardOrder_;
};

} // namespace fenmarl
