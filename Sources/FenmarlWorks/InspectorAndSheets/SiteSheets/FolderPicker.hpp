#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace fenmarl {

// Asks the user for a folder: the chooser's title and the folder it opens in, and the chosen
// folder's path or none when the chooser was cancelled. Tests hand in one that answers at once.
using FolderChooser =
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& start)>;

// The desktop's folder chooser, folders only, opened in `start` and run modally over `parent`.
std::optional<QString> chooseFolderWithDialog(QWidget* parent, const QString& title, const QString& start);

// Where a chooser for a site's folder opens when its field names none: the Sites folder of `home`
// when there is one, else `home` itself (never the folder the application was started from).
QString siteFoldersStart(const QString& home);

// A freely editable path field, its placeholder the picker's title, and a "Choose…" button that
// asks the chooser and writes the answer into the field. The chooser opens in the folder the field
// names when it exists, else in `start`.
class FolderPicker : public QWidget {
    Q_OBJECT
public:
    FolderPicker(const QString& title, FolderChooser chooser, QString start, QWidget* parent = nullptr);

    QString path() const;
    void setPath(const QString& path);
    QLineEdit* field() const { return field_; }
    QPushButton* chooseButton() const { return choose_; }

signals:
    // The chooser gave a folder (typing never emits this).
    void folderChosen(const QString& path);

private:
    QString startFolder() const;

    QString title_;
    FolderChooser chooser_;
    QString start_;
    QLineEdit* field_;
    QPushButton* choose_;
};

} // namespace fenmarl
