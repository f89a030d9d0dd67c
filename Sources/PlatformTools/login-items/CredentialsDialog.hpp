#pragma once

#include <QDialog>

#include "Platform/Authorization.hpp"

class QLineEdit;
class QPushButton;

namespace fenmarl {

// Asks for an administrator's name and password under the sentence being confirmed: the name starts
// as the user's own account name, the password shows no characters; its default button names the
// `action` ("Allow", "Decline"). Window-modal over its parent.
class CredentialsDialog final : public QDialog {
    Q_OBJECT
public:
    CredentialsDialog(const QString& prompt, const QString& account, const QString& action = QStringLiteral("Allow"),
                      QWidget* parent = nullptr);
    ~CredentialsDialog() override;

    // What was typed, handed over once: the password field is emptied and the copy made on the way
    // wiped. The caller wipes the password it receives once done with it.
    AdministratorCredentials takeCredentials();

private:
    QLineEdit* account_;
    QLineEdit* password_;
    QPushButton* confirm_;
};

// The name of the account this process runs as, from the user database; empty without an entry.
std::string ownAccountName();

} // namespace fenmarl
