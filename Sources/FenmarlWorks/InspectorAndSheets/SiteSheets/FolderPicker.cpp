#include "FenmarlWorks/InspectorAndSheets/SiteSheets/FolderPicker.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "FenmarlWorks/Widgets/CardActionStyle.hpp"

namespace fenmarl {

std::optional<QString> chooseFolderWithDialog(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

FolderPicker::FolderPicker(const QString& title, FolderChooser chooser, QWidget* parent)
    : QWidget(parent), title_(title), chooser_(std::move(chooser)) {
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
        const std::optional<QString> chosen = chooser_(window(), title_);
        if (!chosen) {
            return;
        }
        field_->setText(*chosen);
        emit folderChosen(*chosen);
    });
}

QString FolderPicker::path() const {
    return field_->text();
}

void FolderPicker::setPath(const QString& path) {
    field_->setText(path);
}

} // namespace fenmarl
