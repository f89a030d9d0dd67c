/*
 * Builds a fixed-width dialog for an account name and password, and hands what was typed to the
 * caller as UTF-8 strings. The constructor wires the fields to the buttons; after acceptance the
 * caller takes the credentials, which empties the password field. Rejection and destruction empty
 * it too. A separate helper looks up the name of the account the process runs as.
 */
#include "CredentialsDialog.hpp"

#include <vector>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace fenmarl {

CredentialsDialog::CredentialsDialog(const QString& prompt, const QString& account, const QString& action,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CredentialsDialog"));
    setWindowTitle(QStringLiteral("Login Items"));
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* sentence = new QLabel(prompt);
    sentence->setObjectName(QStringLiteral("CredentialsPrompt"));
    // The prompt is shown literally, so markup inside it can't change how the sentence looks.
    sentence->setTextFormat(Qt::PlainText);
    sentence->setWordWrap(true);
    QFont bold = sentence->font();
    bold.setBold(true);
    sentence->setFont(bold);
    texts->addWidget(sentence);
    auto* detail =
        new QLabel(QStringLiteral("Enter an administrator’s name and password to %1 this.").arg(action.toLower()));
    detail->setWordWrap(true);
    detail->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(detail);
    layout->addLayout(texts);

    account_ = new QLineEdit(account);
    account_->setObjectName(QStringLiteral("CredentialsAccount"));
    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("CredentialsPassword"));
    password_->setEchoMode(QLineEdit::Password);
    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fields->addRow(QStringLiteral("User Name:"), account_);
    fields->addRow(QStringLiteral("Password:"), password_);
    layout->addLayout(fields);

    // Cancel first and the default last, as the system's own authorization dialog has them.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("CredentialsCancel"));
    // An auto-default button becomes the default while it has focus; without this, Return on
    // Cancel would press Cancel instead of the confirming button.
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    confirm_ = new QPushButton(action);
    confirm_->setObjectName(QStringLiteral("CredentialsConfirm"));
    confirm_->setDefault(true);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    // A name of spaces alone counts as empty, matching the trimming in takeCredentials. An empty
    // password doesn't disable the button.
    connect(account_, &QLineEdit::textChanged, this,
            [this](const QString& text) { confirm_->setEnabled(!text.trimmed().isEmpty()); });
    // The signal reports only later changes, so the state for the initial name is set here.
    confirm_->setEnabled(!account.trimmed().isEmpty());
    // Cancel and Escape both end in rejected, so the password doesn't stay in the field of a
    // dialog that is closed but not yet deleted.
    connect(this, &QDialog::rejected, password_, &QLineEdit::clear);

    // A fixed width; the height follows the sentence wrapped at it.
    constexpr int width = 420;
    layout->activate();
    // The wrapped labels make the height depend on the width, so the layout is asked for its
    // height at 420; the size hint serves only if it has no such dependency.
    setFixedSize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : sizeHint().height());
    (account.isEmpty() ? account_ : password_)->setFocus();
}

CredentialsDialog::~CredentialsDialog() {
    password_->clear();
}

// Call it while the dialog still exists. A second call returns the name again but an empty
// password, as the first one cleared the field.
AdministratorCredentials CredentialsDialog::takeCredentials() {
    AdministratorCredentials credentials{.account = account_->text().trimmed().toStdString(), .password = {}};
    QByteArray typed = password_->text().toUtf8();
    credentials.password.assign(typed.constData(), static_cast<std::size_t>(typed.size()));
    // The UTF-8 bytes are a copy of their own, so they are wiped once the password string has been
    // filled from them.
    wipeBytes(typed.data(), static_cast<std::size_t>(typed.size()));
    password_->clear();
    return credentials;
}

std::string ownAccountName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The buffer isn't grown here: an entry that doesn't fit gives an error and so an empty name,
    // just as a missing entry does.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return {};
    }
    return found->pw_name;
}

} // namespace fenmarl
