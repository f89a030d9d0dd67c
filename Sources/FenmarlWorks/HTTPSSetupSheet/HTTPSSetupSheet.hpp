#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSteps.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#include "FenmarlWorks/Widgets/SheetDialog.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class BackgroundTasks;
class HTTPSStepControls;
class NoticeRow;
class WorkspaceFacade;
class WorkspaceModel;

// What the checklist takes from outside besides the model's facade, so tests run it without a
// browser, a file viewer, a confirmation box or a person.
struct HTTPSSheetSeams {
    // True when the desktop accepted the address.
    std::function<bool(const std::string& address)> openURL;
    // True when the desktop opened the file in its default application.
    std::function<bool(const std::string& path)> openFile;
    // Asks whether to take the trust from the site's certificate; true to go on.
    std::function<bool(QWidget* parent)> confirmRemoveTrust;
    // Handed to the hostname sheet presented from the checklist.
    HostnameSheetSeams hostname;

    // The desktop's URL and file handlers and a window-modal confirmation box.
    static HTTPSSheetSeams live();
};

// Takes one registered site from plain HTTP to a trusted HTTPS address on port 443, one step at a
// time: checks live whether the registration has HTTPS, the certificate is trusted, Nginx serves the
// TLS listener, the port-443 forwarder is registered and reaches the site and the hostname resolves
// here, and offers the one next step. Checks and steps run on threads of their own against the core
// facade; only "Prepare HTTPS" is a model operation. While anything runs the steps and the footer
// are disabled and the sheet cannot be dismissed.
class HTTPSSetupSheet : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 520;

    HTTPSSetupSheet(WorkspaceModel& model, Project original, HTTPSSheetSeams seams = HTTPSSheetSeams::live(),
                    QWidget* parent = nullptr);
    ~HTTPSSetupSheet() override;

    // The current registration of the site, or the copy the sheet was opened with once it is gone.
    Project site() const;
    const HTTPSChecks& checks() const { return checks_; }
    bool working() const { return working_; }
    const std::optional<std::string>& error() const { return error_; }
    bool busy() const;
    // The site's HTTPS address, none when its hostname cannot carry one.
    std::optional<std::string> address() const;

    // The sheet's own actions, as its buttons run them.
    void refresh();
    void prepare();
    void trust();
    void openCertificate();
    void enable();
    void openLoginItems();
    void setUpHostname();
    void removeTrust();
    void openHTTPS();

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    using Then = std::function<void()>;

    void build();
    void buildFooter();
    // Reads the helper unless `registration` gives it, resets the results and runs the check pairs
    // the site's state allows; `then` runs once the results are in, unless a restart superseded them.
    void inspect(std::optional<BundledDaemonState> registration, Then then);
    void inspectCertificate(unsigned generation, Then then);
    void inspectForwarding(unsigned generation, Then then);
    // Runs `call` on a thread of its own unless something already runs; its failure shows its
    // sentence, else the site is checked afresh and `checked` runs once the results are in.
    void runStep(std::function<void(WorkspaceFacade&, const Project&)> call, Then checked);
    void finish();
    void siteChanged();
    void sync();
    void fitHeight();

    WorkspaceModel& model_;
    std::shared_ptr<WorkspaceFacade> facade_;
    const Project original_;
    const HTTPSSheetSeams seams_;

    HTTPSChecks checks_;
    std::optional<std::string> error_;
    bool working_ = false;
    bool shownOnce_ = false;
    // The site's HTTPS when the running checks began; a change restarts them.
    bool checkedHTTPS_ = false;
    // Bumped to drop the results of checks a restart superseded.
    unsigned generation_ = 0;

    QLabel* address_ = nullptr;
    HTTPSStepControls* steps_ = nullptr;
    NoticeRow* errorRow_ = nullptr;
    QWidget* footer_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* open_ = nullptr;
    QPointer<HostnameSetupSheet> hostnameSheet_;

    // Declared last so it goes first: its tasks are stopped and joined before the members they reach.
    std::unique_ptr<BackgroundTasks> tasks_;
};

} // namespace fenmarl
