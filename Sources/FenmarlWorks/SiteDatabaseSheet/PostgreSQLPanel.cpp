/*
 * Shows how far a PostgreSQL start has come and passes the server the user picks to a callback;
 * the panel starts nothing itself. The constructor builds the row for each state and both buttons
 * once, and `sync` then decides what is visible, enabled and written on them. A click or menu
 * choice goes through `start`, which looks the server up in `servers_`, the list taken over at the
 * last `sync`. The owner has to call `sync` after building the panel and after each change, since
 * the constructor sets neither the button titles nor which rows show.
 */
#include "FenmarlWorks/SiteDatabaseSheet/PostgreSQLPanel.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"

namespace fenmarl {

// No start yet and a running start both fall through to the last title. The second case is not
// seen, because `sync` hides both buttons while a start runs.
QString postgreSQLStartTitle(const std::optional<PostgreSQLStartup>& startup) {
    if (startup && startup->state == PostgreSQLStartup::State::ready) {
        return QStringLiteral("Check PostgreSQL");
    }
    if (startup && startup->state == PostgreSQLStartup::State::failed) {
        return QStringLiteral("Retry PostgreSQL Start");
    }
    return QStringLiteral("Start PostgreSQL");
}

PostgreSQLPanel::PostgreSQLPanel(StartHandler onStart, QWidget* parent)
    : QWidget(parent), onStart_(std::move(onStart)) {
    setObjectName("PostgreSQLControls");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    waiting_ = sheetLabel(QStringLiteral("Start the local PostgreSQL server on demand for this connection."),
                          TextStyle::callout, true, this);
    waiting_->setObjectName("PostgreSQLWaiting");
    column->addWidget(waiting_);

    starting_ = new QWidget(this);
    starting_->setObjectName("PostgreSQLStarting");
    QProgressBar* startingIndicator = progressIndicator(starting_);
    QLabel* startingText =
        sheetLabel(QStringLiteral("Checking PostgreSQL startup…"), TextStyle::callout, false, starting_);
    starting_->setLayout(busyLineLayout(startingIndicator, startingText));
    column->addWidget(starting_);

    ready_ = new QWidget(this);
    ready_->setObjectName("PostgreSQLReady");
    auto* readyRow = new QHBoxLayout(ready_);
    readyRow->setContentsMargins(0, 0, 0, 0);
    readyRow->setSpacing(6);
    readyRow->addWidget(new SymbolView("checkmark.circle", 13, AppColors::positive(), ready_), 0, Qt::AlignTop);
    readyText_ = sheetLabel({}, TextStyle::callout, false, ready_);
    readyText_->setObjectName("PostgreSQLReadyText");
    readyText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readyRow->addWidget(readyText_, 1);
    column->addWidget(ready_);

    failed_ = failureNotice("PostgreSQLFailure", this);
    column->addWidget(failed_);

    startButton_ = new QPushButton(this);
    startButton_->setObjectName("StartPostgreSQL");
    // Push buttons in a dialog are auto-default in Qt, so Enter in a text field could press this
    // one. Turning that off keeps Enter from starting a server.
    startButton_->setAutoDefault(false);
    CardActionStyle::install(*startButton_);
    // Index 0 is enough here: `sync` shows this button only when there is exactly one server.
    connect(startButton_, &QPushButton::clicked, this, [this] { start(0); });
    column->addWidget(startButton_, 0, Qt::AlignLeft);

    menuButton_ = new QPushButton(this);
    menuButton_->setObjectName("StartPostgreSQLMenu");
    menuButton_->setAutoDefault(false);
    installButtonStyle(*menuButton_, new ButtonLookStyle(buttonLookSpec(ButtonLook::glass, false)),
                       HoverOutline::roundedRectangle(7));
    // QPushButton::setMenu does not take ownership, so the button is made the menu's parent to
    // have it deleted along with the button.
    menu_ = new QMenu(menuButton_);
    menu_->setObjectName("PostgreSQLServers");
    menuButton_->setMenu(menu_);
    column->addWidget(menuButton_, 0, Qt::AlignLeft);
}

void PostgreSQLPanel::sync(const std::optional<PostgreSQLStartup>& startup, const std::vector<Installation>& servers,
                           bool mayStart) {
    using State = PostgreSQLStartup::State;
    const bool starting = startup && startup->state == State::starting;
    waiting_->setVisible(!startup);
    starting_->setVisible(starting);
    ready_->setVisible(startup && startup->state == State::ready);
    failed_->setVisible(startup && startup->state == State::failed);
    // The message is a result in one state and an error in the other, so it is written only to the
    // row of the current state. The hidden row may keep an older text, which is replaced before
    // that row shows again.
    if (startup && startup->state == State::ready) {
        readyText_->setText(startup->message);
    }
    if (startup && startup->state == State::failed) {
        failed_->setMessage(startup->message);
    }
    // This has to come before the lines below: it replaces `servers_`, whose size picks the
    // button, and the menu actions, which the last loop enables or disables.
    rebuildMenu(servers);
    const QString title = postgreSQLStartTitle(startup);
    startButton_->setText(title);
    menuButton_->setText(title);
    // One server shows the plain button, two or more show the menu button, and an empty list shows
    // neither. While a start runs both stay hidden, whatever the count.
    startButton_->setVisible(!starting && servers_.size() == 1);
    menuButton_->setVisible(!starting && servers_.size() > 1);
    startButton_->setEnabled(mayStart);
    menuButton_->setEnabled(mayStart);
    // Actions made by a rebuild start out enabled, so `mayStart` is applied to them on each pass
    // and not only when it changes.
    for (QAction* action : menu_->actions()) {
        action->setEnabled(mayStart);
    }
}

// Compares first because `sync` runs on every small change in the sheet, and clearing the menu
// deletes its actions, even under a menu the user has open.
void PostgreSQLPanel::rebuildMenu(const std::vector<Installation>& servers) {
    if (servers == servers_) {
        return;
    }
    servers_ = servers;
    menu_->clear();
    for (std::size_t index = 0; index < servers_.size(); ++index) {
        const Installation& server = servers_[index];
        QAction* action = menu_->addAction(QString::fromStdString(server.formula + " · " + server.version));
        // The action remembers a position, not a server. That stays correct because the list and
        // the actions are replaced together; changing `servers_` elsewhere would make entries
        // start the wrong server.
        connect(action, &QAction::triggered, this, [this, index] { start(index); });
    }
}

// Does nothing for an index beyond the list, which includes any index into an empty one, or when
// no handler was given, since calling an empty std::function throws.
void PostgreSQLPanel::start(std::size_t index) {
    if (index < servers_.size() && onStart_) {
        onStart_(servers_[index]);
    }
}

} // namespace fenmarl
