#pragma once

#include <functional>

#include <QString>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class HTTPPortField;
class NoticeRow;
class WorkspaceModel;

// The port 80 page the change-port sheet turns into: built for the site as the sheet was opened with,
// `goBack` returning to the port form; the page's own dismissal closes the sheet (`sheet`).
using Port80PageFactory = std::function<QWidget*(WorkspaceModel& model, const Project& original,
                                                 std::function<void()> goBack, QDialog& sheet)>;

// "Change Site Port": a new loopback port for one site, applied through the model. Choosing 80 for a
// site on another port hands the whole sheet to the port 80 page. The current port is always the
// stored registration's, read afresh from the preferences, so a change saved meanwhile shows here.
class ChangeSitePortSheet : public SiteSheetDialog {
    Q_OBJECT
public:
    static constexpr int width = 480;

    ChangeSitePortSheet(WorkspaceModel& model, Project project, QString startingPort, QWidget* parent = nullptr);
    ChangeSitePortSheet(WorkspaceModel& model, Project project, QString startingPort, Port80PageFactory port80Page,
                        QWidget* parent = nullptr);

    int selectedPort() const;
    // The registration as stored now, or the sheet's copy when it is no longer stored.
    Project storedSite() const;
    bool showsPort80Page() const;
    QWidget* port80Page() const { return port80Page_; }

protected:
    // Styles and fonts settle when the sheet is first shown; its height is fitted again then.
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void syncForm();
    void changePort();

    WorkspaceModel& model_;
    Project project_;
    Port80PageFactory port80Factory_;

    QVBoxLayout* pages_;
    QWidget* form_;
    QWidget* port80Page_ = nullptr;
    QLabel* currentPort_;
    QWidget* portRow_;
    HTTPPortField* port_;
    QLabel* address_;
    NoticeRow* notice_;
    QWidget* buttonRow_;
    QProgressBar* progress_;
    QPushButton* change_;
};

} // namespace fenmarl
