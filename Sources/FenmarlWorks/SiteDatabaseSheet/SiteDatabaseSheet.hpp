#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseSheetRules.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/PostgreSQLPanel.hpp"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace fenmarl {

class DatabaseActionPicker;
class NoticeRow;
class Panel;
class WorkspaceModel;

// The install sheet for a missing database package, shown on top of the database sheet; it calls
// `onInstalled` (when given) with the installed entry. Null when none can be built.
using DatabaseInstallSheetFactory = std::function<QDialog*(
    WorkspaceModel& model, Component component, std::function<void(const CatalogEntry&)> onInstalled, QWidget* parent)>;

// The package install sheet of the window.
QDialog* databaseInstallSheet(WorkspaceModel& model, Component component,
                              std::function<void(const CatalogEntry&)> onInstalled, QWidget* parent);

// The "Database Link" sheet of one site: records a link to an existing database, or (MySQL and
// PostgreSQL) has the model create a database with its own login and record that, starting a local
// PostgreSQL server on demand. Every change goes through the model; the sheet keeps only what is
// typed, and passwords never leave their fields except inside the creation handed to the model.
class SiteDatabaseSheet : public SiteSheetDialog {
    Q_OBJECT
public:
    static constexpr int width = 550;

    SiteDatabaseSheet(WorkspaceModel& model, Project project, QWidget* parent = nullptr);
    SiteDatabaseSheet(WorkspaceModel& model, Project project, DatabaseInstallSheetFactory installSheet,
                      QWidget* parent = nullptr);

    const DatabaseSheetInput& input() const { return input_; }
    bool submitted() const { return submitted_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<Component>& prerequisite() const { return prerequisite_; }
    const std::optional<PostgreSQLStartup>& postgreSQLStartup() const { return postgreSQLStartup_; }

    // A creation handed over from this sheet is still running.
    bool applying() const;
    // Inputs, credentials and Cancel wait while a creation or a PostgreSQL start from here runs.
    bool locked() const;
    bool canSubmit() const;

    // Starts `installation` and waits for it to accept connections at the typed endpoint.
    void startPostgreSQL(const Installation& installation);
    // Asks whether a server already accepts connections at the typed endpoint; one that does shows
    // as started.
    void checkPostgreSQL(const Installation& installation);
    // After the install sheet installed `entry`: starts the new server when it is one of the model's.
    void postgreSQLInstalled(const CatalogEntry& entry);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildFields();
    void buildCredentials();
    void buildMissingPackage();
    void buildActions();
    void connectModel();
    // The engine icons and the removal's colour, in the scheme the sheet is drawn in.
    void applyScheme();

    void engineChanged();
    void endpointChanged();
    void creatingChanged();

    void sync();
    void syncFields();
    void syncCredentials();
    void syncNotices();
    void syncActions();

    void submit();
    void saveLink();
    void removeLink();
    void create();
    void askForPrerequisite();
    bool clientFound() const;
    bool missingPackageShown() const;
    std::optional<QString> shownError() const;

    WorkspaceModel& model_;
    const Project project_;
    DatabaseInstallSheetFactory installSheet_;

    DatabaseSheetInput input_;
    bool submitted_ = false;
    std::optional<QString> error_;
    std::optional<Component> prerequisite_;
    std::optional<PostgreSQLStartup> postgreSQLStartup_;
    // The endpoint last asked whether a PostgreSQL server accepts connections there.
    std::optional<QString> checkedEndpoint_;

    QWidget* fields_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QComboBox* engine_ = nullptr;
    DatabaseActionPicker* mode_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* endpointLabel_ = nullptr;
    QLineEdit* endpoint_ = nullptr;
    QLineEdit* linkUsername_ = nullptr;
    std::vector<QWidget*> modeRow_;
    std::vector<QWidget*> nameRow_;
    std::vector<QWidget*> usernameRow_;
    QLabel* linkExplanation_ = nullptr;
    QWidget* credentials_ = nullptr;
    QLabel* administratorCaption_ = nullptr;
    QLineEdit* administrator_ = nullptr;
    QLineEdit* administratorPassword_ = nullptr;
    QLineEdit* newUsername_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* newLoginCaption_ = nullptr;
    QLabel* serverCaption_ = nullptr;
    Panel* missingPackage_ = nullptr;
    QLabel* missingPackageText_ = nullptr;
    QPushButton* install_ = nullptr;
    Panel* postgreSQLCard_ = nullptr;
    PostgreSQLPanel* postgreSQL_ = nullptr;
    QWidget* progress_ = nullptr;
    NoticeRow* notice_ = nullptr;
    QPushButton* removeLink_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
};

} // namespace fenmarl
