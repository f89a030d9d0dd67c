/*
 * Lets the user pick a new port for one site and passes the change to the model, swapping the form
 * for a separate page when port 80 is chosen. Keystrokes and model signals both lead to sync(),
 * which first decides which of the two pages is shown and calls syncForm() only for the form. The
 * site is kept in two ways: project_ is the copy from opening, which decides about the port 80
 * page, and storedSite() is the current registration, which supplies the current port and the
 * change itself.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ChangeSitePortSheet.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/PortText.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Port80SetupView/Port80SetupView.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {

// Delegates to the other constructor with the standard port 80 page, so both ways of opening the
// sheet share one setup.
ChangeSitePortSheet::ChangeSitePortSheet(WorkspaceModel& model, Project project, QString startingPort, QWidget* parent)
    : ChangeSitePortSheet(model, std::move(project), std::move(startingPort), Port80SetupView::make, parent) {}

// The factory decides what the port 80 page is. With an empty one, sync() never builds a page and
// the form stays visible even when 80 is entered.
ChangeSitePortSheet::ChangeSitePortSheet(WorkspaceModel& model, Project project, QString startingPort,
                                         Port80PageFactory port80Page, QWidget* parent)
    : SiteSheetDialog(parent), model_(model), project_(std::move(project)), port80Factory_(std::move(port80Page)) {
    setObjectName("ChangeSitePortSheet");
    setWindowTitle(tr("Change Site Port"));
    pages_ = new QVBoxLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);

    form_ = new QWidget(this);
    form_->setObjectName("PortForm");
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(new SheetHeading(tr("Change Site Port"), "number", form_), 0, Qt::AlignLeft);
    QLabel* name = sheetLabel(QString::fromStdString(project_.name), TextStyle::body, false, form_);
    name->setFont(textStyleFont(*name, TextStyle::body, QFont::DemiBold));
    column->addWidget(name);
    currentPort_ = sheetLabel({}, TextStyle::body, true, form_);
    currentPort_->setObjectName("CurrentPort");
    column->addWidget(currentPort_);

    portRow_ = new QWidget(form_);
    auto* row = new QHBoxLayout(portRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new QLabel(tr("New port"), portRow_), 0, Qt::AlignVCenter);
    // The field starts with the caller's text, which need not be the stored port; the final sync()
    // evaluates it like typed input.
    port_ = new HTTPPortField(startingPort, LocalHTTPPort::nginxDefault, tr("New site port"), portRow_);
    port_->setObjectName("NewPort");
    row->addWidget(port_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Every keystroke may turn the sheet into the port 80 page.
    connect(port_->textField(), &QLineEdit::textChanged, this, &ChangeSitePortSheet::sync);
    column->addWidget(portRow_);

    address_ = sheetLabel({}, TextStyle::callout, false, form_);
    address_->setObjectName("AddressPreview");
    useMonospace(*address_);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(address_);
    column->addWidget(sheetLabel(tr("Nginx can serve several hostnames on the same port. The app validates the change "
                                    "and reloads Nginx if it is running."),
                                 TextStyle::callout, true, form_));
    notice_ = failureNotice("PortChangeError", form_);
    column->addWidget(notice_);

    buttonRow_ = new QWidget(form_);
    progress_ = progressIndicator(buttonRow_);
    QPushButton* cancel = closingButton(tr("Cancel"), buttonRow_);
    cancel->setObjectName("Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    change_ = primaryButton(tr("Change Port"), buttonRow_);
    change_->setObjectName("ChangePort");
    connect(change_, &QPushButton::clicked, this, &ChangeSitePortSheet::changePort);
    buttonRow_->setLayout(sheetButtonLayout({.leading = {progress_}, .trailing = {cancel, change_}}));
    column->addWidget(buttonRow_);
    pages_->addWidget(form_);

    // These signals share one member function type, which is what allows them to be listed and
    // connected in a single loop.
    for (const auto signal : {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
                              &WorkspaceModel::preferencesChanged, &WorkspaceModel::portChangeErrorChanged,
                              &WorkspaceModel::stateIssueChanged}) {
        connect(&model_, signal, this, &ChangeSitePortSheet::sync);
    }
    // Must stay last: sync() reaches the labels, the notice and the buttons, whose pointers have
    // no initial value in the class.
    sync();
}

// Parses the field's text anew on each call, so the result can be a number that is no usable port.
// Callers that need a valid one have to check it, as syncForm() does.
int ChangeSitePortSheet::selectedPort() const {
    return portFromText(port_->port());
}

// Looks the site up by id, so a registration whose port or name has changed is still found. The
// result is a copy and stays valid when the preferences change.
Project ChangeSitePortSheet::storedSite() const {
    const std::vector<Project>& projects = model_.preferences().projects;
    const auto found =
        std::find_if(projects.begin(), projects.end(), [this](const Project& each) { return each.id == project_.id; });
    return found != projects.end() ? *found : project_;
}

bool ChangeSitePortSheet::showsPort80Page() const {
    return port80Page_ != nullptr;
}

// Brings the shown page in line with the entered port. For a site opened on 8080, entering 80
// builds the page. Its go-back callback then writes the stored port, say 8080, into the field, and
// that text change runs sync() again, which removes the page. A site opened on 80 stays on the
// form.
void ChangeSitePortSheet::sync() {
    const bool wantsPort80 =
        selectedPort() == LoopbackHTTPRelay::publicPort && project_.httpPort != LoopbackHTTPRelay::publicPort;
    // The null check keeps an existing page, and whatever state it holds, across repeated syncs.
    if (wantsPort80 && port80Page_ == nullptr && port80Factory_) {
        port80Page_ = port80Factory_(
            model_, project_, [this] { port_->setPort(QString::number(storedSite().httpPort)); }, *this);
        pages_->addWidget(port80Page_);
        port80Page_->show();
    } else if (!wantsPort80 && port80Page_ != nullptr) {
        // Leaving the page drops its state; choosing 80 again builds it afresh.
        pages_->removeWidget(port80Page_);
        // The page is hidden at once but deleted later, because its own go-back callback may be
        // what led here and must be able to return. Clearing the pointer right away lets the rest
        // of sync() treat the page as gone.
        port80Page_->hide();
        port80Page_->deleteLater();
        port80Page_ = nullptr;
    }
    // One page at a time: the sheet is as tall as the page it shows.
    form_->setVisible(port80Page_ == nullptr);
    if (port80Page_ != nullptr) {
        // syncForm() is skipped on this path, so blocking dismissal during a running operation has
        // to be done here as well.
        setDismissalBlocked(modelBusy(model_));
        // The port 80 page sizes the sheet to itself whenever what it shows changes.
        return;
    }
    syncForm();
}

// Refreshes the form from the model and the entered text. Both the row with the field and the
// button row, including Cancel, are disabled while the model is busy.
void ChangeSitePortSheet::syncForm() {
    const bool busy = modelBusy(model_);
    const Project stored = storedSite();
    const int port = selectedPort();
    setDismissalBlocked(busy);
    currentPort_->setText(tr("Current port %1").arg(stored.httpPort));
    portRow_->setEnabled(!busy);
    // The preview is built from the hostname and the entered port; when no address results, the
    // label is emptied and hidden.
    const std::optional<std::string> address = LocalHTTPPort::url(project_.hostname, port);
    address_->setVisible(address.has_value());
    address_->setText(QString::fromStdString(address.value_or(std::string())));
    const std::optional<std::string>& failure = model_.portChangeError();
    notice_->setVisible(failure.has_value());
    notice_->setMessage(QString::fromStdString(failure.value_or(std::string())));
    buttonRow_->setEnabled(!busy);
    progress_->setVisible(busy);
    // The port must be valid and differ from the stored one. With 8080 stored, entering 8080
    // leaves the button disabled, while a valid 8090 enables it once changes are permitted.
    change_->setEnabled(changesPermitted(model_) && port != stored.httpPort && LocalHTTPPort::isValid(port));
    fitToWidth(width);
}

// Passes the registration as stored now rather than the copy from opening, so a change saved in
// the meantime is the starting point.
void ChangeSitePortSheet::changePort() {
    model_.changePort(storedSite(), selectedPort(), false);
}

void ChangeSitePortSheet::showEvent(QShowEvent* event) {
    SiteSheetDialog::showEvent(event);
    sync();
}

} // namespace fenmarl
