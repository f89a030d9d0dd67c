/*
 * Lays out one installation as a clickable row and keeps it in step with the model. The
 * constructor builds the widgets empty, showInstallation fills them from the stored installation,
 * and sync applies what depends on the model: selection and the default pill. A click writes the
 * selection to the model, and the model's signals bring the change back to the row.
 */
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationIcon.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"
#include "FenmarlWorks/Workspace/Installations/SelectionIndicator.hpp"

namespace fenmarl {

RuntimeRow::RuntimeRow(WorkspaceModel& model, const Installation& installation, QWidget* parent)
    : RowButton(parent), model_(model), installation_(installation) {
    setObjectName(QStringLiteral("RuntimeRow"));
    setMinimumHeight(minimumRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, 5, padding, 5);
    row->setSpacing(9);
    icon_ = new InstallationIcon(installation.component, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(textStyleFont(*this, TextStyle::callout, QFont::DemiBold));
    formula_ = secondaryLabel(QString(), monospacedCaptionFont(*this), this);
    formula_->setObjectName(QStringLiteral("RuntimeFormula"));
    lines->addWidget(title_);
    lines->addWidget(formula_);
    row->addLayout(lines, 1);

    default_ = new StatusPill(QStringLiteral("CLI default"), AppColors::link(), SymbolName("checkmark"), this);
    row->addWidget(default_, 0, Qt::AlignVCenter);
    provider_ = secondaryLabel(QString(), textStyleFont(*this, TextStyle::caption), this);
    row->addWidget(provider_, 0, Qt::AlignVCenter);
    architecture_ = secondaryLabel(QString(), monospacedCaption2Font(*this), this);
    architecture_->setObjectName(QStringLiteral("RuntimeArchitecture"));
    architecture_->setFixedWidth(68);
    architecture_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(architecture_, 0, Qt::AlignVCenter);
    // Converts points to pixels at the widget's resolution: 9 points at 96 dpi become 12 pixels.
    const qreal chevronSize = caption2Font(*this, QFont::DemiBold).pointSizeF() * logicalDpiY() / 72.0;
    chevron_ = new SymbolView("chevron.right", chevronSize, Tint::secondary(), this);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    for (QWidget* child : std::initializer_list<QWidget*>{icon_, title_, formula_, default_, provider_,
                                                          architecture_, chevron_}) {
        // Without this the children would receive the mouse events first; now a press anywhere on
        // the row lands on the row button.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    hoverFeedback(*this, 0.0);
    connect(this, &QAbstractButton::clicked, this, [this] {
        model_.setSelected(installation_.id());
        model_.setInspector(true);
        // The row is checkable, so the click has already toggled it. Clicking the selected row
        // would leave it unchecked; sync() sets the state from the selection again.
        sync();
    });
    // The selection decides the check mark, chevron and background; the preferences signal is for
    // the default pill. A row losing the selection learns of it here too.
    connect(&model_, &WorkspaceModel::selectedChanged, this, &RuntimeRow::sync);
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &RuntimeRow::sync);
    showInstallation();
}

void RuntimeRow::setInstallation(const Installation& installation) {
    // An equal installation changes no text, so the refresh ends here.
    if (installation == installation_) {
        return;
    }
    installation_ = installation;
    showInstallation();
}

void RuntimeRow::showInstallation() {
    icon_->setComponent(installation_.component);
    title_->setText(QString::fromStdString(title(installation_.component) + " " + installation_.version));
    formula_->setText(QString::fromStdString(installation_.formula));
    formula_->setVisible(installation_.brew.has_value());
    provider_->setText(QString::fromStdString(installation_.providerName));
    architecture_->setText(QString::fromStdString(installation_.architecture.value_or("")));
    architecture_->setVisible(installation_.architecture.has_value());
    setToolTip(QString::fromStdString("Inspect " + installation_.formula + " " + installation_.version));
    setAccessibleName(title_->text());
    // The new installation may have another id, so selection and default must be worked out again.
    sync();
}

void RuntimeRow::sync() {
    const bool selected = model_.selected() == installation_.id();
    setChecked(selected);
    chevron_->setTint(selected ? Tint(AppColors::link()) : Tint::secondary());
    default_->setVisible(model_.defaultSelected(installation_));
    // The selection background is drawn in paintEvent, so it needs a repaint of its own.
    update();
}

void RuntimeRow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Painted before the base class so that the focus ring lies over the marker.
    paintSelectionIndicator(painter, *this, rect(), model_.selected() == installation_.id());
    // The base class may open its own painter on this widget, and Qt allows just one active
    // painter per paint device.
    painter.end();
    RowButton::paintEvent(event);
}

} // namespace fenmarl
