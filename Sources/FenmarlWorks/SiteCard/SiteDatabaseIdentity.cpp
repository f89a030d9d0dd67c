/*
 * Shows a database mark and title side by side. The constructor creates the row and the label
 * first, because its closing setProject() call fills the label and inserts the icon into the row.
 */
#include "FenmarlWorks/SiteCard/SiteDatabaseIdentity.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "FenmarlWorks/SiteCard/SiteFacts.hpp"
#include "FenmarlWorks/Widgets/ProductIcon.hpp"

namespace fenmarl {

SiteDatabaseIdentity::SiteDatabaseIdentity(const Project& project, TextStyle style, QFont::Weight weight,
                                           bool secondary, QWidget* parent)
    : QWidget(parent), secondary_(secondary) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(5);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("DatabaseTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(textStyleFont(*this, style, weight));
    if (secondary) {
        title_->setForegroundRole(QPalette::PlaceholderText);
    }
    row_->addWidget(title_, 0, Qt::AlignVCenter);
    setProject(project);
}

void SiteDatabaseIdentity::setProject(const Project& project) {
    const std::optional<ProductMark> mark = databaseMark(project);
    // The icon is replaced only when the mark differs, or on the first call when there is none.
    // Two unlinked sites both have no mark, so the icon stays.
    if (icon_ == nullptr || icon_->mark() != mark) {
        // Deleting the widget also takes it out of the row, and deleting null is harmless.
        delete icon_;
        icon_ = new ProductIcon(mark, "cylinder", 13, this);
        icon_->setFixedSize(13, 13);
        if (secondary_) {
            icon_->setForegroundRole(QPalette::PlaceholderText);
        }
        // Index 0 keeps a replacement icon in front of the title, which is already in the row.
        row_->insertWidget(0, icon_, 0, Qt::AlignVCenter);
    }
    title_->setText(databaseTitle(project));
}

QString SiteDatabaseIdentity::title() const {
    return title_->text();
}

} // namespace fenmarl
