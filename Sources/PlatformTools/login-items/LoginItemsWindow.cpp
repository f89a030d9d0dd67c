#include "LoginItemsWindow.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "CredentialsDialog.hpp"
#include "LoginItemsTexts.hpp"
#include "ShownText.hpp"

namespace fenmarl {
namespace {

// Lines of arguments a row shows at once; more scroll in their box.
constexpr int maxArgumentLines = 6;

// The credentials the administrator typed, handed to the authorization once.
class TypedCredentials final : public AdministratorConfirmation {
public:
    explicit TypedCredentials(AdministratorCredentials credentials) : credentials_(std::move(credentials)) {}
    ~TypedCredentials() override { wipeBytes(credentials_.password.data(), credentials_.password.size()); }
    TypedCredentials(const TypedCredentials&) = delete;
    TypedCredentials& operator=(const TypedCredentials&) = delete;

    std::optional<AdministratorCredentials> confirm(const std::string&) override {
        if (used_) {
            return std::nullopt;
        }
        used_ = true;
        return credentials_;
    }

private:
    AdministratorCredentials credentials_;
    bool used_ = false;
};

QLabel* plainLabel(const QString& text, const QString& objectName = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!objectName.isEmpty()) {
        label->setObjectName(objectName);
    }
    return label;
}

// `text` with a zero-width space after every 40 characters of a run that has no place to wrap (a
// space or a slash): a label wraps only where the text lets it.
QString breakable(const QString& text) {
    constexpr int longestRun = 40;
    QString out;
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = (c.isSpace() || c == QLatin1Char('/')) ? 0 : run + 1;
        if (run == longestRun) {
            out += QChar(0x200b);
            run = 0;
        }
    }
    return out;
}

// A value a registration holds: shown as it is, escaped where it could mislead, wrapped at any
// character rather than widening the row (its buttons stay in view), and selectable whole.
QLabel* valueLabel(const std::string& value, const QString& objectName) {
    QLabel* label = plainLabel(breakable(shownText(value)), objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setMinimumWidth(1);
    return label;
}

// The title of a detail line, as wide as the widest, so that the row's two groups of details line up.
QLabel* detailTitle(const QString& text) {
    auto* title = new QLabel(text);
    title->setMinimumWidth(title->fontMetrics().horizontalAdvance(QStringLiteral("Requested by:")));
    title->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return title;
}

QFormLayout* detailsForm() {
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(4);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

// The arguments, each on a line of its own that starts with its number and holds it in quotes (so
// an empty one shows too), continued under itself when it wraps; in a box of bounded height that
// scrolls, so however many or long they are the whole text is there and the row stays its size.
QTextEdit* argumentsBox(const std::vector<std::string>& arguments) {
    auto* box = new QTextEdit;
    box->setObjectName(QStringLiteral("RegistrationArguments"));
    box->setReadOnly(true);
    box->setAcceptRichText(false);
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setFrameShape(QFrame::StyledPanel);
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->setMinimumWidth(1);
    QTextCursor cursor(box->document());
    const QFontMetrics metrics(box->font());
    const int marker = metrics.horizontalAdvance(QStringLiteral("00  "));
    QTextBlockFormat hanging;
    hanging.setLeftMargin(marker);
    hanging.setTextIndent(-marker);
    if (arguments.empty()) {
        cursor.insertText(QStringLiteral("None"));
    }
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (at > 0) {
            cursor.insertBlock();
        }
        cursor.setBlockFormat(hanging);
        QTextCharFormat number;
        number.setForeground(box->palette().brush(QPalette::PlaceholderText));
        cursor.insertText(QString::number(at + 1) + QStringLiteral("  "), number);
        cursor.insertText(QLatin1Char('"') + shownText(arguments[at]) + QLatin1Char('"'), QTextCharFormat());
    }
    // About as many lines as the arguments wrap to, up to the box's most.
    int lines = 0;
    for (const std::string& argument : arguments) {
        lines += 1 + static_cast<int>(argument.size() / 64);
    }
    lines = std::clamp(lines, 1, maxArgumentLines);
    // Read from the first argument on.
    box->moveCursor(QTextCursor::Start);
    box->setFixedHeight(metrics.lineSpacing() * lines + 2 * box->frameWidth() +
                        static_cast<int>(2 * box->document()->documentMargin()));
    return box;
}

// The supervisor's own sentence when it gave one; else ours, with what launchctl would have printed
// (such as a supervisor that cannot be reached) on the line below.
std::string replyError(const SupervisorReply& reply, const char* fallback) {
    std::string error = reply.error;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
        error.pop_back();
    }
    if (error.empty()) {
        return fallback;
    }
    const bool sentence = std::isupper(static_cast<unsigned char>(error.front())) != 0 && error.back() == '.';
    return sentence ? error : std::string(fallback) + "\n" + error;
}

} // namespace

LoginItemsWindow::LoginItemsWindow(LoginItemsSeams seams, QWidget* parent) : QWidget(parent), seams_(std::move(seams)) {
    setObjectName(QStringLiteral("LoginItemsWindow"));
    setWindowTitle(QStringLiteral("Login Items"));
    build();
    sync();
}

LoginItemsWindow::~LoginItemsWindow() {
    // Before the members go: its answer would reach them.
    delete dialog_.data();
}

void LoginItemsWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto* heading = new QLabel(QString::fromUtf8(loginItemsHeading));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.35);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    QLabel* explanation = plainLabel(QString::fromUtf8(loginItemsExplanation));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);

    auto* list = new QWidget;
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    empty_ = plainLabel(QString::fromUtf8(nothingWaiting), QStringLiteral("NothingWaiting"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setMinimumHeight(60);
    rows_->addWidget(empty_);
    rows_->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("LoginItemsList"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);

    message_ = plainLabel(QString(), QStringLiteral("LoginItemsMessage"));
    layout->addWidget(message_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    refresh_ = new QPushButton(QStringLiteral("Refresh"));
    refresh_->setObjectName(QStringLiteral("Refresh"));
    refresh_->setAutoDefault(false);
    footer->addWidget(refresh_);
    close_ = new QPushButton(QStringLiteral("Close"));
    close_->setObjectName(QStringLiteral("Close"));
    close_->setAutoDefault(false);
    footer->addWidget(close_);
    layout->addLayout(footer);
    connect(refresh_, &QPushButton::clicked, this, &LoginItemsWindow::refresh);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    resize(620, 440);
}

QWidget* LoginItemsWindow::row(const PendingRegistration& registration) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromStdString("Registration-" + registration.filing));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    // Who asks, and for which filing, beside the buttons that answer them: nothing the helper's own
    // values hold comes between them.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* asking = new QVBoxLayout;
    asking->setSpacing(4);
    QLabel* label = valueLabel(registration.label, QStringLiteral("RegistrationLabel"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    asking->addWidget(label);
    auto* filer = detailsForm();
    filer->addRow(detailTitle(QStringLiteral("Requested by:")),
                  valueLabel(registration.filedBy, QStringLiteral("RegistrationFiledBy")));
    filer->addRow(detailTitle(QStringLiteral("Filing:")),
                  valueLabel(registration.filing, QStringLiteral("RegistrationFiling")));
    asking->addLayout(filer);
    header->addLayout(asking, 1);

    auto* allowButton = new QPushButton(QStringLiteral("Allow"));
    allowButton->setObjectName(QStringLiteral("Allow"));
    allowButton->setAutoDefault(false);
    allowButton->setAccessibleName(shownText("Allow " + registration.label + requestedBy(registration)));
    auto* declineButton = new QPushButton(QStringLiteral("Decline"));
    declineButton->setObjectName(QStringLiteral("Decline"));
    declineButton->setAutoDefault(false);
    declineButton->setAccessibleName(shownText("Decline " + registration.label + requestedBy(registration)));
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(allowButton);
    buttons->addWidget(declineButton);
    buttons->addStretch(1);
    header->addLayout(buttons);
    layout->addLayout(header);

    // What would run, below: the program, its account, and every argument in a box of its own.
    auto* runs = detailsForm();
    runs->addRow(detailTitle(QStringLiteral("Program:")),
                 valueLabel(registration.program, QStringLiteral("RegistrationProgram")));
    runs->addRow(detailTitle(QStringLiteral("Runs as:")),
                 valueLabel(registration.username, QStringLiteral("RegistrationAccount")));
    runs->addRow(detailTitle(QStringLiteral("Arguments:")), argumentsBox(registration.arguments));
    layout->addLayout(runs);

    connect(allowButton, &QPushButton::clicked, this, [this, filing = registration.filing] { allow(filing); });
    connect(declineButton, &QPushButton::clicked, this, [this, filing = registration.filing] { decline(filing); });
    return frame;
}

bool LoginItemsWindow::event(QEvent* event) {
    // Back from elsewhere, where someone may have allowed or filed an item.
    if (event->type() == QEvent::WindowActivate || (event->type() == QEvent::Show && !listed_)) {
        refresh();
    }
    return QWidget::event(event);
}

void LoginItemsWindow::keyPressEvent(QKeyEvent* event) {
    // Without a window manager there is no title bar to close it from. The credentials dialog, when
    // open, takes Escape for itself.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString LoginItemsWindow::message() const {
    return message_->text();
}

void LoginItemsWindow::refresh() {
    if (busy() || !seams_.listPending) {
        return;
    }
    listing_ = true;
    listed_ = true;
    sync();
    inBackground([this] {
        const SupervisorReply reply = seams_.listPending();
        return std::function<void()>([this, reply] {
            listing_ = false;
            if (reply.status == 0) {
                showList(parsePendingRegistrations(reply.output));
                // An outcome stays; a failed listing of before is over.
                if (listingFailed_) {
                    setMessage({});
                }
            } else {
                setMessage(replyError(reply, listingFailed));
                listingFailed_ = true;
            }
            sync();
            if (waitingAction_) {
                std::exchange(waitingAction_, {})();
            }
        });
    });
}

void LoginItemsWindow::allow(const std::string& filing) {
    askThen(filing, approvalPrompt, &LoginItemsWindow::approve, QStringLiteral("Allow"));
}

void LoginItemsWindow::decline(const std::string& filing) {
    askThen(filing, declinePrompt, &LoginItemsWindow::remove, QStringLiteral("Decline"));
}

void LoginItemsWindow::askThen(const std::string& filing, std::string (*promptOf)(const PendingRegistration&), Act act,
                               const QString& action) {
    if (acting_) {
        return;
    }
    const auto found =
        std::find_if(registrations_.begin(), registrations_.end(),
                     [&](const PendingRegistration& registration) { return registration.filing == filing; });
    if (found == registrations_.end()) {
        return;
    }
    const PendingRegistration registration = *found;
    const std::string prompt = promptOf(registration);
    QPointer<LoginItemsWindow> self(this);
    const LoginItemsSeams::Answer answer = [self, registration, prompt,
                                            act](std::optional<AdministratorCredentials> typed) {
        if (self == nullptr || !typed) {
            if (typed) {
                wipeBytes(typed->password.data(), typed->password.size());
            }
            return;
        }
        ((*self).*act)(registration, prompt, *typed);
    };
    seams_.askCredentials ? seams_.askCredentials(this, prompt, answer) : askWithDialog(prompt, answer, action);
}

void LoginItemsWindow::askWithDialog(const std::string& prompt, LoginItemsSeams::Answer answer, const QString& action) {
    auto* dialog = new CredentialsDialog(shownText(prompt), QString::fromStdString(ownAccountName()), action, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        answer(result == QDialog::Accepted ? std::optional(dialog->takeCredentials()) : std::nullopt);
    });
    dialog_ = dialog;
    dialog->open();
}

void LoginItemsWindow::approve(const PendingRegistration& registration, const std::string& prompt,
                               AdministratorCredentials& credentials) {
    // The grant names the filing and copy the window showed: it approves nothing else, not another
    // account's filing of this label, nor this label filed again.
    act({.right = AuthorizationRight::approving(registration.label, registration.digest,
                                                {.filer = registration.filer, .id = registration.filing}),
         .send = seams_.approve,
         .done = approvedSentence(registration),
         .failed = approvalFailed},
        prompt, credentials);
}

void LoginItemsWindow::remove(const PendingRegistration& registration, const std::string& prompt,
                              AdministratorCredentials& credentials) {
    act({.right = AuthorizationRight::declining(registration.label, registration.digest,
                                                {.filer = registration.filer, .id = registration.filing}),
         .send = seams_.decline,
         .done = declinedSentence(registration),
         .failed = declineFailed},
        prompt, credentials);
}

void LoginItemsWindow::act(GrantedAction action, const std::string& prompt, AdministratorCredentials& credentials) {
    if (acting_) {
        wipeBytes(credentials.password.data(), credentials.password.size());
        return;
    }
    acting_ = true;
    setMessage({});
    sync();
    std::shared_ptr<AdministratorConfirmation> typed = std::make_shared<TypedCredentials>(credentials);
    wipeBytes(credentials.password.data(), credentials.password.size());
    if (listing_) {
        // The worker reads the list; the request follows as soon as it has.
        waitingAction_ = [this, action = std::move(action), prompt, typed]() mutable {
            send(std::move(action), prompt, std::move(typed));
        };
        return;
    }
    send(std::move(action), prompt, std::move(typed));
}

void LoginItemsWindow::send(GrantedAction action, const std::string& prompt,
                            std::shared_ptr<AdministratorConfirmation> typed) {
    inBackground([this, action = std::move(action), prompt, typed] {
        Approval outcome;
        if (seams_.withGrant && action.send) {
            outcome.grant = seams_.withGrant(action.right, prompt, *typed, [&](const AuthorizationExternalForm& grant) {
                outcome.reply = action.send(action.right.subject, action.right.filing.id, grant);
            });
        }
        return std::function<void()>([this, action, outcome] { finish(action, outcome); });
    });
}

void LoginItemsWindow::finish(const GrantedAction& action, const Approval& outcome) {
    acting_ = false;
    switch (outcome.grant.status) {
    case AuthorizationStatus::success:
        if (!outcome.reply) {
            setMessage(action.failed);
        } else if (outcome.reply->status == 0) {
            setMessage(action.done);
        } else {
            setMessage(replyError(*outcome.reply, action.failed.c_str()));
        }
        break;
    case AuthorizationStatus::denied:
        setMessage(credentialsDeclined);
        break;
    case AuthorizationStatus::refused:
        // The service's own sentence says why and what to do.
        setMessage(outcome.grant.refusal.empty() ? authorizationUnavailable : outcome.grant.refusal);
        break;
    case AuthorizationStatus::unavailable:
        setMessage(authorizationUnavailable);
        break;
    case AuthorizationStatus::canceled:
        break;
    }
    sync();
    // What the supervisor holds now: an allowed or declined item leaves the list.
    refresh();
}

void LoginItemsWindow::inBackground(std::function<std::function<void()>()> work) {
    if (worker_) {
        // Its result has been delivered, so it has ended or is about to.
        worker_->join();
    }
    worker_.emplace([this, work = std::move(work)] {
        std::function<void()> done = work();
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    });
}

void LoginItemsWindow::showList(const std::vector<PendingRegistration>& registrations) {
    // A row still listed stays as it is, buttons included: a press on one of them while the list was
    // read still ends in its click. The rows stand in the order of the list they were made from.
    std::map<std::string, QWidget*> kept;
    for (std::size_t index = 0; rows_->count() > 2; ++index) {
        QLayoutItem* item = rows_->takeAt(0);
        QWidget* shown = item->widget();
        delete item;
        const bool listed = index < registrations_.size() && std::find(registrations.begin(), registrations.end(),
                                                                       registrations_[index]) != registrations.end();
        if (listed) {
            kept.emplace(registrations_[index].filing, shown);
        } else {
            delete shown;
        }
    }
    registrations_ = registrations;
    int at = 0;
    for (const PendingRegistration& registration : registrations_) {
        const auto found = kept.find(registration.filing);
        rows_->insertWidget(at++, found != kept.end() ? found->second : row(registration));
    }
}

void LoginItemsWindow::setMessage(const std::string& text) {
    message_->setText(QString::fromStdString(text));
    listingFailed_ = false;
}

void LoginItemsWindow::sync() {
    empty_->setVisible(registrations_.empty() && listed_ && !busy() && !listingFailed_);
    message_->setVisible(!message_->text().isEmpty());
    refresh_->setEnabled(!busy());
    for (const QString& name : {QStringLiteral("Allow"), QStringLiteral("Decline")}) {
        for (QPushButton* button : findChildren<QPushButton*>(name)) {
            button->setEnabled(!acting_);
        }
    }
}

} // namespace fenmarl
