/*
 * Runs the dialog that records a site's database link or creates a database and links it. `input_`
 * holds what the user has entered: each change handler writes its field there and calls `sync`,
 * which works out visibility, texts and enabled states again from `input_`, the model's snapshot
 * and the sheet's own progress flags. Model signals lead to the same `sync`. Saving or removing a
 * link closes the sheet at once, while creating hands the request to the model and leaves the
 * sheet open and locked until the operation ends. PostgreSQL starts and checks answer later
 * through callbacks that first test whether the sheet still exists.
 */
#include "FenmarlWorks/SiteDatabaseSheet/SiteDatabaseSheet.hpp"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseActionPicker.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseSheetTexts.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/SheetScrollArea.hpp"

namespace fenmarl {
namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

// An entry whose data names no known engine, or a picker with nothing selected, counts as MySQL.
DatabaseEngine engineAt(const QComboBox& picker) {
    return databaseEngineFromRawValue(utf8(picker.currentData().toString())).value_or(DatabaseEngine::mysql);
}

// Sets `edit`'s text only when it differs, so the cursor of the field being typed in stays put.
void showText(QLineEdit& edit, const QString& text) {
    if (edit.text() != text) {
        edit.setText(text);
    }
}

} // namespace

QDialog* databaseInstallSheet(WorkspaceModel& model, Component component,
                              std::function<void(const CatalogEntry&)> onInstalled, QWidget* parent) {
    return new InstallSheet(model, component, std::move(onInstalled), parent);
}

SiteDatabaseSheet::SiteDatabaseSheet(WorkspaceModel& model, Project project, QWidget* parent)
    : SiteDatabaseSheet(model, std::move(project), databaseInstallSheet, parent) {}

// `input_` is computed from `project_` and `model_`, so both must be declared before it in the
// class: members are initialised in declaration order, not in the order of this list.
SiteDatabaseSheet::SiteDatabaseSheet(WorkspaceModel& model, Project project, DatabaseInstallSheetFactory installSheet,
                                     QWidget* parent)
    : SiteSheetDialog(parent), model_(model), project_(std::move(project)), installSheet_(std::move(installSheet)),
      input_(initialInput(project_, model_.snapshot().installed, model_.snapshot().catalog)) {
    setObjectName("SiteDatabaseSheet");
    setWindowTitle(QStringLiteral("Database Link"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(20, 20, 20, 20);
    frame->setSpacing(14);
    // Everything above the buttons scrolls when the window is too short for the whole form.
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* heading = new QVBoxLayout();
    heading->setSpacing(4);
    heading->addWidget(new SheetHeading(QStringLiteral("Database Link"), "cylinder", this), 0, Qt::AlignLeft);
    QLabel* hostname = sheetLabel(QString::fromStdString(project_.hostname), TextStyle::callout, true, this);
    hostname->setObjectName("Hostname");
    useMonospace(*hostname);
    heading->addWidget(hostname);
    column->addLayout(heading);

    buildFields();
    column->addWidget(fields_);
    buildCredentials();
    column->addWidget(credentials_);
    linkExplanation_ = sheetLabel(
        QStringLiteral("Set up the connection in your project. This link records the database details you enter here."),
        TextStyle::callout, true, this);
    linkExplanation_->setObjectName("LinkExplanation");
    column->addWidget(linkExplanation_);
    buildMissingPackage();
    column->addWidget(missingPackage_);

    postgreSQL_ = new PostgreSQLPanel([this](const Installation& installation) { startPostgreSQL(installation); });
    postgreSQLCard_ = panel(postgreSQL_);
    postgreSQLCard_->setParent(this);
    postgreSQLCard_->setObjectName("PostgreSQLPanel");
    column->addWidget(postgreSQLCard_);

    progress_ = new QWidget(this);
    progress_->setObjectName("CreationProgress");
    QProgressBar* indicator = progressIndicator(progress_);
    QLabel* creating = sheetLabel(QStringLiteral("Creating database and checking the new login…"), TextStyle::callout,
                                  false, progress_);
    progress_->setLayout(busyLineLayout(indicator, creating));
    column->addWidget(progress_);

    notice_ = failureNotice("SheetError", this);
    column->addWidget(notice_);

    frame->addWidget(new SheetScrollArea(body, this), 1);
    buildActions();
    frame->addLayout(sheetButtonLayout({.leading = {removeLink_}, .trailing = {cancel_, primary_}, .spacing = -1}));

    // The opening values; the change handlers are connected after them so they do not run now.
    engine_->setCurrentIndex(engine_->findData(QString::fromStdString(rawValue(input_.engine))));
    name_->setText(input_.name);
    endpoint_->setText(input_.endpoint);
    linkUsername_->setText(input_.username);
    // Link mode and create mode each have a username field, and both show the one value in
    // `input_.username`, so a name typed in one mode is still there in the other.
    newUsername_->setText(input_.username);
    applyScheme();

    connect(engine_, &QComboBox::currentIndexChanged, this, &SiteDatabaseSheet::engineChanged);
    connect(mode_, &DatabaseActionPicker::creatingChanged, this, &SiteDatabaseSheet::creatingChanged);
    connect(endpoint_, &QLineEdit::textChanged, this, &SiteDatabaseSheet::endpointChanged);
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        input_.name = text;
        sync();
    });
    // Typing "ab" in one field stores it and runs `sync`, which copies it to the other field. That
    // field's own signal then runs this handler again with the same text, and the nested `sync`
    // finds both fields equal and sets nothing. The comparison in `showText` is what ends the
    // loop.
    for (QLineEdit* username : {linkUsername_, newUsername_}) {
        connect(username, &QLineEdit::textChanged, this, [this](const QString& text) {
            input_.username = text;
            sync();
        });
    }
    connect(administrator_, &QLineEdit::textChanged, this, [this](const QString& text) {
        input_.administrator = text;
        sync();
    });
    connect(administratorPassword_, &QLineEdit::textChanged, this, [this](const QString& text) {
        input_.administratorPassword = text;
        sync();
    });
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) {
        input_.password = text;
        sync();
    });
    // Connected last, because `sync` touches every part of the form and needs all the widgets in
    // place.
    connectModel();
    sync();
}

// The list holds member pointers of one type, so a signal with different parameters cannot join it
// and needs a connect of its own.
void SiteDatabaseSheet::connectModel() {
    for (const auto signal :
         {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged, &WorkspaceModel::stateIssueChanged,
          &WorkspaceModel::snapshotChanged, &WorkspaceModel::databaseCreationErrorChanged}) {
        connect(&model_, signal, this, &SiteDatabaseSheet::sync);
    }
}

// `submitted_` stays true after the operation ends, so both conditions are needed: the flag alone
// would lock the sheet for good, and the operation alone would lock it for work started elsewhere.
bool SiteDatabaseSheet::applying() const {
    return submitted_ && model_.operation().has_value();
}

// While this holds, the fields, the credentials, Cancel and dismissal are all blocked, so the
// input cannot change under a running creation or start.
bool SiteDatabaseSheet::locked() const {
    return applying() || (postgreSQLStartup_ && postgreSQLStartup_->state == PostgreSQLStartup::State::starting);
}

bool SiteDatabaseSheet::clientFound() const {
    return DatabaseProvisioner::client(input_.engine, model_.snapshot().installed).has_value();
}

// The namespace is spelled out because this method's own name hides the free function with the
// rules.
bool SiteDatabaseSheet::canSubmit() const {
    return fenmarl::canSubmit(input_, changesAllowed(model_), clientFound());
}

void SiteDatabaseSheet::engineChanged() {
    input_.engine = engineAt(*engine_);
    // An engine that cannot create databases also hides the mode row, so the sheet has to leave
    // create mode here; the user would have no control left to do it.
    if (!supportsCreation(input_.engine)) {
        input_.creating = false;
        mode_->setCreating(false);
    }
    postgreSQLStartup_.reset();
    // Forgetting the checked endpoint makes `sync` ask again when the user returns to PostgreSQL,
    // even if the endpoint text is still the same.
    checkedEndpoint_.reset();
    // Passwords typed for one engine do not carry over to the next. Clearing the fields also
    // empties their copies in `input_`, through the textChanged handlers.
    administratorPassword_->clear();
    password_->clear();
    submitted_ = false;
    error_.reset();
    sync();
}

// The known start result belongs to the old endpoint and is dropped. `checkedEndpoint_` is left
// alone: it now differs from the input, and that difference is what lets `sync` check the new
// endpoint.
void SiteDatabaseSheet::endpointChanged() {
    input_.endpoint = endpoint_->text();
    postgreSQLStartup_.reset();
    sync();
}

// Keeps the PostgreSQL start state, unlike an engine change, because the endpoint it describes is
// still the same. The passwords, the last error and the submitted mark belong to the attempt in
// the previous mode and go.
void SiteDatabaseSheet::creatingChanged() {
    input_.creating = mode_->creating();
    administratorPassword_->clear();
    password_->clear();
    submitted_ = false;
    error_.reset();
    sync();
}

// Asks the same question that enables the button, so a submit arriving after conditions changed
// has no effect.
void SiteDatabaseSheet::submit() {
    if (!canSubmit()) {
        return;
    }
    if (input_.creating) {
        create();
    } else {
        saveLink();
    }
}

// Building the link and storing it share one error path: a FenmarlError from either keeps the
// sheet open with its message, and only success of both reaches `accept`. No password is passed
// on, as the link consists of engine, name, endpoint and username.
void SiteDatabaseSheet::saveLink() {
    try {
        const SiteDatabase link =
            SiteDatabase::make(input_.engine, utf8(input_.name), utf8(input_.endpoint), utf8(input_.username));
        model_.saveDatabaseLink(project_, link);
    } catch (const FenmarlError& failure) {
        error_ = QString::fromStdString(failure.message());
        sync();
        return;
    }
    accept();
}

// Stores an empty link for the site. On failure the sheet stays open with the message, as when
// saving.
void SiteDatabaseSheet::removeLink() {
    try {
        model_.saveDatabaseLink(project_, std::nullopt);
    } catch (const FenmarlError& failure) {
        error_ = QString::fromStdString(failure.message());
        sync();
        return;
    }
    accept();
}

void SiteDatabaseSheet::create() {
    // Reset before the attempt so that neither an earlier message nor the model's previous
    // creation error is shown next to the new one.
    submitted_ = false;
    error_.reset();
    try {
        DatabaseCreation creation(input_.engine, utf8(input_.name), utf8(input_.endpoint), utf8(input_.administrator),
                                  utf8(input_.administratorPassword), utf8(input_.username), utf8(input_.password));
        model_.createDatabase(std::move(creation), project_);
    } catch (const FenmarlError& failure) {
        // The passwords stay typed, so the user can correct the one field at fault.
        error_ = QString::fromStdString(failure.message());
        sync();
        return;
    }
    // Reached only once the model has taken the request, which carries its own copies of the
    // passwords. The change handlers empty `input_` too.
    administratorPassword_->clear();
    password_->clear();
    // Set only after the call came back without an error, so a refused request does not count as
    // running. From here on `applying` follows the model's operation and `shownError` may show the
    // model's creation error.
    submitted_ = true;
    sync();
}

void SiteDatabaseSheet::startPostgreSQL(const Installation& installation) {
    submitted_ = false;
    error_.reset();
    // Entered before the model is called: it locks the sheet and hides the start buttons, and a
    // result delivered during the call is not overwritten afterwards.
    postgreSQLStartup_ = PostgreSQLStartup{PostgreSQLStartup::State::starting, {}};
    sync();
    // The model keeps the completion until its operation ends; a closed sheet is gone by then.
    QPointer<SiteDatabaseSheet> sheet(this);
    model_.startPostgreSQL(installation, utf8(input_.endpoint), [sheet](WorkspaceModel::PostgreSQLStart result) {
        if (sheet.isNull()) {
            return;
        }
        // The result holds either the success sentence or a FenmarlError, so whatever is not a
        // string is read as the error.
        if (const std::string* message = std::get_if<std::string>(&result)) {
            sheet->postgreSQLStartup_ =
                PostgreSQLStartup{PostgreSQLStartup::State::ready, QString::fromStdString(*message)};
        } else {
            sheet->postgreSQLStartup_ = PostgreSQLStartup{
                PostgreSQLStartup::State::failed, QString::fromStdString(std::get<FenmarlError>(result).message())};
        }
        sheet->sync();
    });
}

// Asks whether a server already answers at the typed endpoint, without showing any progress. An
// answer without a sentence changes nothing, and the panel goes on offering the start.
void SiteDatabaseSheet::checkPostgreSQL(const Installation& installation) {
    // Noted before the question is asked, because every `sync` compares against it. Without it,
    // each refresh while the answer is pending, or after an answer without a sentence, would ask
    // again.
    checkedEndpoint_ = input_.endpoint;
    QPointer<SiteDatabaseSheet> sheet(this);
    // The endpoint is captured by value to compare it with the input when the answer comes: if the
    // user has moved from port 5432 to 5433 meanwhile, the answer for 5432 is dropped. `isHidden`
    // looks at the card's own hidden flag, so an answer arriving before the sheet is on screen
    // still counts.
    model_.checkPostgreSQL(
        installation, utf8(input_.endpoint), [sheet, endpoint = input_.endpoint](std::optional<std::string> sentence) {
            // A start, or another endpoint, since the question supersedes its answer.
            if (sheet.isNull() || !sentence || sheet->postgreSQLStartup_ || sheet->input_.endpoint != endpoint ||
                sheet->postgreSQLCard_->isHidden()) {
                return;
            }
            sheet->postgreSQLStartup_ =
                PostgreSQLStartup{PostgreSQLStartup::State::ready, QString::fromStdString(*sentence)};
            sheet->sync();
        });
}

// Starts the server that was just installed, found by its formula among the model's PostgreSQL
// installations. If none matches, nothing starts and the user can still use the panel.
void SiteDatabaseSheet::postgreSQLInstalled(const CatalogEntry& entry) {
    for (const Installation& installation : model_.postgreSQLInstallations()) {
        if (installation.formula == entry.formula) {
            startPostgreSQL(installation);
            return;
        }
    }
}

// Opens the installer for the engine's server. It does nothing for an engine without a server
// component or while the model is busy.
void SiteDatabaseSheet::askForPrerequisite() {
    const std::optional<Component> component = server(input_.engine);
    if (!component || modelBusy(model_)) {
        return;
    }
    submitted_ = false;
    error_.reset();
    prerequisite_ = component;
    sync();
    // Stays empty except when creating with PostgreSQL, the one case where the fresh server is
    // started right away. An install from link mode leaves the server as it is.
    std::function<void(const CatalogEntry&)> onInstalled;
    if (input_.creating && *component == Component::postgresql) {
        QPointer<SiteDatabaseSheet> sheet(this);
        onInstalled = [sheet](const CatalogEntry& entry) {
            if (!sheet.isNull()) {
                sheet->postgreSQLInstalled(entry);
            }
        };
    }
    // The factory may be empty or return no dialog; the pending prerequisite is then taken back,
    // as no finished signal would come to do it.
    QDialog* installer = installSheet_ ? installSheet_(model_, *component, std::move(onInstalled), this) : nullptr;
    if (installer == nullptr) {
        prerequisite_.reset();
        return;
    }
    installer->setAttribute(Qt::WA_DeleteOnClose);
    connect(installer, &QDialog::finished, this, [this] { prerequisite_.reset(); });
    // `open` returns at once, unlike `exec`, so the outcome arrives through the finished signal
    // and `onInstalled`.
    installer->open();
}

// The two modes miss different things: creating needs a native client, while a link only suggests
// a local server. An engine without a server component has nothing to install.
bool SiteDatabaseSheet::missingPackageShown() const {
    if (!server(input_.engine)) {
        return false;
    }
    return input_.creating ? !clientFound() : serverMissing(input_.engine, model_.snapshot().installed);
}

// The sheet's own error comes first. The model's creation error counts only after a submit from
// this sheet, as it could otherwise stem from an earlier attempt.
std::optional<QString> SiteDatabaseSheet::shownError() const {
    if (error_) {
        return error_;
    }
    if (submitted_ && model_.databaseCreationError()) {
        return QString::fromStdString(*model_.databaseCreationError());
    }
    return std::nullopt;
}

// Safe to repeat at any time, since it derives everything from current state. The size is fitted
// last because the steps before it show and hide rows and change texts that decide the height.
void SiteDatabaseSheet::sync() {
    syncFields();
    syncCredentials();
    syncNotices();
    syncActions();
    setDismissalBlocked(locked());
    fitToWidth(width);
}

void SiteDatabaseSheet::syncFields() {
    const DatabaseEngine engine = input_.engine;
    const bool sqlite = engine == DatabaseEngine::sqlite;
    fields_->setEnabled(!locked());
    for (QWidget* widget : modeRow_) {
        widget->setVisible(supportsCreation(engine));
    }
    for (QWidget* widget : nameRow_) {
        widget->setVisible(!sqlite);
    }
    // In create mode the username is typed among the credentials instead, so this row is for links
    // to a server only.
    for (QWidget* widget : usernameRow_) {
        widget->setVisible(!input_.creating && !sqlite);
    }
    endpointLabel_->setText(endpointLabel(engine));
    endpoint_->setPlaceholderText(endpointPlaceholder(engine));
    endpoint_->setAccessibleName(endpointAccessibleName(engine));
    showText(*linkUsername_, input_.username);
    showText(*newUsername_, input_.username);
}

void SiteDatabaseSheet::syncCredentials() {
    const DatabaseEngine engine = input_.engine;
    credentials_->setVisible(input_.creating);
    credentials_->setEnabled(!locked());
    linkExplanation_->setVisible(!input_.creating);
    administratorCaption_->setText(administratorCaption(engine));
    administrator_->setPlaceholderText(administratorPlaceholder(engine));
    newLoginCaption_->setText(newLoginCaption(engine));
    serverCaption_->setText(QStringLiteral("Use a running local ") + QString::fromStdString(title(engine)) +
                            QStringLiteral(" server for this connection."));
    // PostgreSQL has its own panel for this, and without a client the missing-package notice takes
    // the caption's place.
    serverCaption_->setVisible(engine != DatabaseEngine::postgresql && clientFound());
}

void SiteDatabaseSheet::syncNotices() {
    const bool busy = modelBusy(model_);
    missingPackage_->setVisible(missingPackageShown());
    // An install this machine cannot make is not offered; the notice names what it can install.
    const std::vector<CatalogEntry>& catalog = model_.snapshot().catalog;
    const bool offered = serverOffered(input_.engine, catalog);
    missingPackageText_->setText(offered ? missingPackageText(input_.engine, input_.creating)
                                         : notOfferedText(input_.engine, input_.creating, offeredServers(catalog)));
    install_->setVisible(offered);
    install_->setText(installButtonText(input_.engine));
    install_->setEnabled(!busy);

    const std::vector<Installation> servers = model_.postgreSQLInstallations();
    // The check for an empty list also protects `servers.front()` below.
    const bool panel = input_.creating && input_.engine == DatabaseEngine::postgresql && !servers.empty();
    postgreSQLCard_->setVisible(panel);
    // A server that already accepts connections is not offered a start: the panel says so.
    if (panel && !postgreSQLStartup_ && checkedEndpoint_ != input_.endpoint) {
        checkPostgreSQL(servers.front());
    }
    postgreSQL_->sync(postgreSQLStartup_, servers, changesAllowed(model_));

    // Covers creation only; a PostgreSQL start shows its progress inside the panel.
    progress_->setVisible(applying());
    const std::optional<QString> error = shownError();
    notice_->setVisible(error.has_value());
    notice_->setMessage(error.value_or(QString()));
}

void SiteDatabaseSheet::syncActions() {
    // Whether a link is stored is read from the project as given to the sheet when it opened.
    removeLink_->setVisible(!input_.creating && hasStoredLink(project_));
    removeLink_->setEnabled(changesAllowed(model_));
    cancel_->setEnabled(!locked());
    primary_->setText(input_.creating ? QStringLiteral("Create Database & Link") : QStringLiteral("Save Link"));
    primary_->setEnabled(canSubmit());
}

void SiteDatabaseSheet::showEvent(QShowEvent* event) {
    SiteSheetDialog::showEvent(event);
    applyScheme();
    sync();
}

void SiteDatabaseSheet::changeEvent(QEvent* event) {
    SiteSheetDialog::changeEvent(event);
    // A palette change can reach the sheet while its constructor is still running, before the
    // button exists, hence the null test.
    if (event->type() == QEvent::PaletteChange && removeLink_ != nullptr) {
        applyScheme();
    }
}

} // namespace fenmarl
