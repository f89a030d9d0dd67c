/*
 * Builds one package-update row and refills it in place when its data changes. The constructor
 * creates every child widget once, then hands over to setItem, which fills in the texts and
 * decides which widgets show, so a new row and an updated one go through the same code. The row
 * has no connection to the model's signals: whoever owns it has to call syncEnabling when the
 * model's activity changes. A click stores an upgrade review in the model and starts nothing
 * itself.
 */
#include "FenmarlWorks/Workspace/Updates/UpdateRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationIcon.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"

namespace fenmarl {

UpdateRow::UpdateRow(WorkspaceModel& model, UpdateItem item, QWidget* parent)
    : QWidget(parent), model_(model), item_(item) {
    setObjectName(QStringLiteral("UpdateRow"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    icon_ = new InstallationIcon(item.installation.component, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    formula_ = new QLabel(this);
    formula_->setFont(textStyleFont(*formula_, TextStyle::callout, QFont::DemiBold));
    version_ = secondaryLabel(QString(), monospacedCaptionFont(*this), this);
    version_->setObjectName(QStringLiteral("VersionLine"));
    note_ = secondaryLabel(QStringLiteral("Requires a database backup and compatibility review."),
                           textStyleFont(*this, TextStyle::caption), this);
    note_->setObjectName(QStringLiteral("DatabaseNote"));
    text->addWidget(formula_);
    text->addWidget(version_);
    text->addWidget(note_);
    row->addLayout(text, 1);

    pinned_ = new StatusPill(QStringLiteral("Pinned"), AppColors::warning(), SymbolName("pin"), this);
    pinned_->setObjectName(QStringLiteral("PinnedPill"));
    manual_ = new StatusPill(QStringLiteral("Manual upgrade"), Tint::secondary(), std::nullopt, this);
    manual_->setObjectName(QStringLiteral("ManualUpgradePill"));
    review_ = new QPushButton(QStringLiteral("Review Update"), this);
    review_->setObjectName(QStringLiteral("ReviewUpdate"));
    CardActionStyle::install(*review_);
    // The lambda captures the row and reads item_ at the time of the click, so after setItem has
    // replaced the item the same connection reviews the new update, not the one the row was built
    // with.
    connect(review_, &QPushButton::clicked, this,
            [this] { model_.setReview(Review{Review::Upgrade{item_.update, item_.installation}}); });
    row->addWidget(pinned_, 0, Qt::AlignVCenter);
    row->addWidget(manual_, 0, Qt::AlignVCenter);
    row->addWidget(review_, 0, Qt::AlignVCenter);
    stack->addLayout(row);
    divider_ = new RowDivider(this);
    stack->addWidget(divider_);
    // The member was copy-initialised from the parameter, so the parameter still holds its full
    // value here and can be moved. This call has to come last because setItem dereferences all the
    // child widgets.
    setItem(std::move(item));
}

void UpdateRow::setItem(UpdateItem item) {
    item_ = std::move(item);
    const bool mysql = item_.installation.component == Component::mysql;
    icon_->setComponent(item_.installation.component);
    formula_->setText(QString::fromStdString(item_.installation.formula));
    version_->setText(versionLine(item_.update));
    note_->setVisible(mysql);
    pinned_->setVisible(item_.update.pinned);
    // Exactly one of the three controls shows, with the pin winning. A pinned MySQL update shows
    // the pill "Pinned" along with the database note, an unpinned MySQL one shows "Manual
    // upgrade", and an unpinned update of another component shows the review button.
    manual_->setVisible(!item_.update.pinned && mysql);
    review_->setVisible(!item_.update.pinned && !mysql);
    divider_->setVisible(!item_.last);
    syncEnabling();
}

void UpdateRow::syncEnabling() {
    // Visibility depends on the item and enabling on the model, so the two are kept apart. This
    // also runs for a hidden button, which therefore has the right state if a later setItem shows
    // it.
    review_->setEnabled(!model_.operation() && !model_.scanning() && !model_.stateIssue() && !model_.runsAsRoot());
}

} // namespace fenmarl
