/*
 * Puts an editable path field beside a button that runs the injected chooser. A click passes the
 * chooser the top-level window, the title and a start folder worked out from the field at that
 * moment. A given folder goes into the field first and is then announced, so a slot on
 * folderChosen that reads path() sees the new value.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/FolderPicker.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "FenmarlWorks/Widgets/CardActionStyle.hpp"

namespace fenmarl {

std::optional<QString> chooseFolderWithDialog(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Accepting with nothing selected counts as a cancel, which keeps front() off an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

QString siteFoldersStart(const QString& home) {
    const QString sites = QDir(home).filePath(QStringLiteral("Sites"));
    // A plain file named Sites fails isDir, so the chooser then opens in the home folder.
    return QFileInfo(sites).isDir() ? sites : home;
}

FolderPicker::FolderPicker(const QString& title, FolderChooser chooser, QString start, QWidget* parent)
    : QWidget(parent), title_(title), chooser_(std::move(chooser)), start_(std::move(start)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(title);
    field_->setAccessibleName(title);
    row->addWidget(field_, 1);
    choose_ = new QPushButton(tr("Choose…"), this);
    choose_->setAutoDefault(false);
    CardActionStyle::install(*choose_);
    row->addWidget(choose_);
    connect(choose_, &QPushButton::clicked, this, [this] {
        if (!chooser_) {
            return;
        }
        const std::optional<QString> chosen = chooser_(window(), title_, startFolder());
        if (!chosen) {
            return;
        }
        field_->setText(*chosen);
        emit folderChosen(*chosen);
    });
}

QString FolderPicker::startFolder() const {
    const QString typed = field_->text().trimmed();
    // Relative text is refused because it would resolve against the process's working directory.
    // With a start of "/home/user/Sites", typing "blog" yields that start, while " /srv/www "
    // yields "/srv/www" if it is a directory.
    return !typed.isEmpty() && QDir::isAbsolutePath(typed) && QFileInfo(typed).isDir() ? typed : start_;
}

QString FolderPicker::path() const {
    return field_->text();
}

void FolderPicker::setPath(const QString& path) {
    field_->setText(path);
}

} // namespace fenmarl
