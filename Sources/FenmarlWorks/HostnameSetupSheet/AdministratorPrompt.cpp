/*
 * Gets administrator credentials for a background task by asking on the GUI thread while the task
 * waits. confirm hands the question to BackgroundTasks and blocks on a future; the reply stores
 * the answer in a shared slot and fulfils the promise, or breaks it by being dropped.
 * askWithDialog opens the dialog and calls the reply when it finishes. confirm must not run on the
 * GUI thread, as it would block the event loop that the dialog needs. The password passes through
 * several copies, and the wipe helpers clear those made along this path.
 */
#include "FenmarlWorks/HostnameSetupSheet/AdministratorPrompt.hpp"

#include <future>
#include <mutex>
#include <vector>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"
#include "FenmarlWorks/Widgets/ContentHeight.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"

namespace fenmarl {
namespace {

constexpr int dialogWidth = 460;

// The bytes are overwritten before clear, which only resets the length and would leave the old
// characters in the buffer.
void wipe(std::string& secret) {
    wipeBytes(secret.data(), secret.size());
    secret.clear();
}

// Only the password is overwritten; the account name is simply released.
void wipe(std::optional<AdministratorCredentials>& credentials) {
    if (credentials) {
        wipe(credentials->password);
        credentials.reset();
    }
}

QLabel* wrapped(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text);
    // Without this, a prompt containing markup would be rendered as rich text instead of being
    // shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(textStyleFont(*label, style, weight));
    return label;
}

// The one answer a waiting task receives, kept where the task can wipe it once copied out.
struct AnswerSlot {
    // Guards both fields below, which the reply writes and the waiting task reads on another
    // thread.
    std::mutex mutex;
    std::optional<AdministratorCredentials> credentials;
    bool done = false;
};

} // namespace

AdministratorPromptDialog::AdministratorPromptDialog(const QString& prompt, const QString& account, QWidget* parent)
    : SheetDialog(parent) {
    setObjectName(QStringLiteral("AdministratorPrompt"));
    setWindowTitle(QStringLiteral("Kestrow"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* mark = new WorkspaceMark("lock.shield", 34);
    top->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* sentence = wrapped(prompt, TextStyle::body, QFont::DemiBold);
    sentence->setObjectName(QStringLiteral("AdministratorPromptText"));
    texts->addWidget(sentence);
    QLabel* detail =
        wrapped(QStringLiteral("Enter an administrator’s name and password to allow this."), TextStyle::callout);
    detail->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(detail);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    account_ = new QLineEdit(account);
    account_->setObjectName(QStringLiteral("AdministratorAccount"));
    account_->setAccessibleName(QStringLiteral("User Name"));
    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("AdministratorPassword"));
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    auto* fields = new QFormLayout;
    fields->setContentsMargins(46, 0, 0, 0);
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(8);
    fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fields->addRow(QStringLiteral("User Name:"), account_);
    fields->addRow(QStringLiteral("Password:"), password_);
    layout->addLayout(fields);

    QPushButton* cancel = closingButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("AdministratorCancel"));
    allow_ = primaryButton(QStringLiteral("Allow"), this);
    allow_->setObjectName(QStringLiteral("AdministratorAllow"));
    layout->addLayout(sheetButtonLayout({.leading = {}, .trailing = {cancel, allow_}}));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(allow_, &QPushButton::clicked, this, &QDialog::accept);
    // Allow needs an account that is not blank, while an empty password is let through.
    connect(account_, &QLineEdit::textChanged, this,
            [this](const QString& text) { allow_->setEnabled(!text.trimmed().isEmpty()); });
    // The account text was set before the connection above existed, so the first state of the
    // button has to be set by hand.
    allow_->setEnabled(!account.trimmed().isEmpty());
    // Nothing typed survives the dialog, however it ends.
    connect(this, &QDialog::rejected, this, &AdministratorPromptDialog::clearPassword);

    // A fixed width; the height follows the sentence wrapped at it.
    fitSheet(QSize(dialogWidth, contentHeightForWidth(*this, dialogWidth)));
    // The account is usually the user's own, known; the password is what is typed first.
    (account.isEmpty() ? account_ : password_)->setFocus();
}

// Covers the ways out that emit no rejected signal, such as deletion while the dialog is still
// open.
AdministratorPromptDialog::~AdministratorPromptDialog() {
    clearPassword();
}

// The account is trimmed, so " admin " becomes "admin", but the password keeps its spaces because
// they may belong to it.
AdministratorCredentials AdministratorPromptDialog::takeCredentials() {
    AdministratorCredentials credentials{.account = account_->text().trimmed().toStdString(), .password = {}};
    QByteArray typed = password_->text().toUtf8();
    credentials.password.assign(typed.constData(), static_cast<std::size_t>(typed.size()));
    // The array is the sole owner of its bytes here, so data() does not detach and the wipe
    // reaches the bytes that were just copied from.
    wipeBytes(typed.data(), static_cast<std::size_t>(typed.size()));
    clearPassword();
    return credentials;
}

void AdministratorPromptDialog::clearPassword() {
    password_->clear();
}

AdministratorPrompt::AdministratorPrompt(BackgroundTasks& tasks, QWidget* parent, Ask ask)
    : tasks_(tasks), parent_(parent), ask_(std::move(ask)) {}

// The pointer is null once a closed dialog has deleted itself, and the delete then does nothing.
// As a widget is deleted here, this has to run on the GUI thread.
AdministratorPrompt::~AdministratorPrompt() {
    // Deleting the dialog drops its answer callback, which releases the task waiting for it.
    delete dialog_.data();
}

// Returns none when the user cancels, when the question could not be put, and when the reply is
// dropped unanswered; callers cannot tell these apart.
std::optional<AdministratorCredentials> AdministratorPrompt::confirm(const std::string& prompt) {
    // Shared between this call and the reply, because the dialog's connection can hold the reply
    // after this call has returned.
    auto slot = std::make_shared<AnswerSlot>();
    // std::function needs a copyable target and a promise can only be moved, so the promise sits
    // behind a shared pointer.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> answer = answered->get_future();
    // Only the reply holds the promise, so a reply that is dropped unanswered breaks it.
    const auto asked = tasks_.ask<bool>([this, prompt, slot, answered = std::move(answered)]() mutable {
        const Answer reply = [slot, answered = std::move(answered)](std::optional<AdministratorCredentials> typed) {
            const std::lock_guard lock(slot->mutex);
            // A second set_value on the same promise would throw, so later replies skip this
            // block.
            if (!slot->done) {
                // The first answer stands.
                slot->done = true;
                slot->credentials = typed;
                answered->set_value();
            }
            // This is the reply's own by-value copy, wiped even when the answer came too late to
            // be used.
            wipe(typed);
        };
        ask_ ? ask_(parent_, prompt, reply) : askWithDialog(prompt, reply);
        // Says only that the question was put. The dialog may still be open at this point.
        return true;
    });
    if (!asked) {
        return std::nullopt;
    }
    try {
        // Blocks until the reply fulfils the promise. If the last copy of the reply goes first,
        // the broken promise arrives here as a future_error.
        answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
    // The reply sets the promise while it holds the mutex, so get can return before the reply has
    // let go of the slot.
    const std::lock_guard lock(slot->mutex);
    std::optional<AdministratorCredentials> credentials = slot->credentials;
    // The slot may outlive this call inside the reply, so its password must not stay there. Wiping
    // the returned copy is up to the caller.
    wipe(slot->credentials);
    return credentials;
}

// Returns as soon as the dialog is open; the answer follows through the finished signal.
void AdministratorPrompt::askWithDialog(const std::string& prompt, Answer answer) {
    auto* dialog = new AdministratorPromptDialog(QString::fromStdString(prompt),
                                                 QString::fromStdString(ownAccountName()), parent_);
    // Deleting the closed dialog also removes the connection below, and with it the reply that the
    // connection holds.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for both outcomes. Clearing is tied to rejected only, so after Allow the
    // password field is still filled when takeCredentials reads it.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == QDialog::Accepted) {
            answer(dialog->takeCredentials());
        } else {
            answer(std::nullopt);
        }
    });
    dialog_ = dialog;
    dialog->open();
}

// The lookup can succeed with found left null when the user has no entry, so both are tested. The
// name lies in the local buffer and is copied into the returned string before that buffer goes. An
// entry too large for the buffer also gives an empty name.
std::string AdministratorPrompt::ownAccountName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return {};
    }
    return found->pw_name;
}

} // namespace fenmarl
