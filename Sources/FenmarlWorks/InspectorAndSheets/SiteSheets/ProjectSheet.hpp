#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QDir>
#include <QString>

#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlCore/SiteStarter.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/FolderPicker.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class EmptyPanel;
class HTTPPortField;
class NoticeRow;
class Panel;
class ProjectSourcePicker;
class WorkspaceModel;

// The install sheet shown on top of the add-site sheet for one missing package; null when none can
// be built, and then nothing opens.
using PrerequisiteSheetFactory = std::function<QDialog*(WorkspaceModel& model, Component component, QWidget* parent)>;

// The install sheet for one missing package, which installs it and closes; nothing is done with the
// installed entry, the rediscovery after the install refreshes the sheet's lists.
QDialog* installSheetFor(WorkspaceModel& model, Component component, QWidget* parent);

// What the add-site sheet takes from outside besides the model: the folder chooser, the home folder
// its choosers open in and the install sheet for a missing package. The application keeps the
// defaults; tests answer them themselves.
struct ProjectSheetSeams {
    FolderChooser chooseFolder = chooseFolderWithDialog;
    QString home = QDir::homePath();
    PrerequisiteSheetFactory prerequisiteSheet = installSheetFor;
};

// The "Add Site" sheet: registers an existing project folder, or creates a site from a starter, as a
// new `.test` site served by the chosen Nginx and PHP-FPM. It assembles the site and hands it to the
// model in one call; every check of the site is the model's, and its sentence is shown here.
class ProjectSheet : public SiteSheetDialog {
    Q_OBJECT
public:
    static constexpr int width = 580;

    explicit ProjectSheet(WorkspaceModel& model, QWidget* parent = nullptr);
    ProjectSheet(WorkspaceModel& model, ProjectSheetSeams seams, QWidget* parent = nullptr);

    // The package whose install sheet is (or would be) shown; none when none is asked for.
    std::optional<Component> prerequisite() const { return prerequisite_; }
    bool submitting() const { return submitting_; }

protected:
    // Styles and fonts settle when the sheet is first shown; its height is fitted again then.
    void showEvent(QShowEvent* event) override;

private:
    void buildForm(QWidget* parent);
    void buildRequirements(QWidget* parent);
    void connectModel();

    void sync();
    void syncInstallationChoices();
    void syncModeRows();
    void syncRequirements();
    void syncProgressAndNotice();
    void syncButtons();

    void register_();
    std::optional<Project> assembleProject();
    void askForPrerequisite(Component component);
    bool composerMissing() const;
    bool followingCreation() const;

    WorkspaceModel& model_;
    ProjectSheetSeams seams_;

    std::optional<SiteStarter> starter_;
    bool submitting_ = false;
    std::optional<QString> error_;
    std::optional<Component> prerequisite_;
    std::vector<std::string> nginxIDs_;
    std::vector<std::string> phpIDs_;

    ProjectSourcePicker* source_ = nullptr;
    EmptyPanel* composerPanel_ = nullptr;
    QPushButton* installComposer_ = nullptr;
    QWidget* form_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLineEdit* name_ = nullptr;
    FolderPicker* directory_ = nullptr;
    FolderPicker* root_ = nullptr;
    FolderPicker* parent_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLineEdit* hostname_ = nullptr;
    QLineEdit* aliases_ = nullptr;
    HTTPPortField* port_ = nullptr;
    QCheckBox* makePortDefault_ = nullptr;
    QComboBox* nginx_ = nullptr;
    QComboBox* php_ = nullptr;
    std::vector<QWidget*> existingRows_;
    std::vector<QWidget*> starterRows_;
    QWidget* explanation_ = nullptr;
    QLabel* modeText_ = nullptr;
    Panel* requirements_ = nullptr;
    QPushButton* installNginx_ = nullptr;
    QPushButton* installPHP_ = nullptr;
    QWidget* installRow_ = nullptr;
    QLabel* requirementsNote_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* progressTitle_ = nullptr;
    QLabel* progressLine_ = nullptr;
    NoticeRow* notice_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
};

} // namespace fenmarl
