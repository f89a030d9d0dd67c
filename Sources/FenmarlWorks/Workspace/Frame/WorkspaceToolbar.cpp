/*
 * Lays out a search field, an install button and an inspector toggle in one row and keeps them in
 * step with the model. A click only writes to the model; the model's change signals then run the
 * two sync methods, which read the state back and update the widgets, so a change made elsewhere
 * shows here too. The constructor connects the signals and then calls both sync methods once,
 * because signals report only later changes.
 */
#include "FenmarlWorks/Workspace/Frame/WorkspaceToolbar.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Workspace/Frame/SymbolIcon.hpp"

namespace fenmarl {

namespace {

QToolButton* toolbarButton(const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setMinimumHeight(28);
    hoverFeedback(*button, HoverOutline::capsule());
    return button;
}

} // namespace

WorkspaceToolbar::WorkspaceToolbar(WorkspaceModel& model, QLineEdit* searchField, QWidget* parent)
    : QWidget(parent), model_(model), search_(searchField) {
    setObjectName(QStringLiteral("WorkspaceToolbar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 7, 14, 7);
    layout->setSpacing(8);
    // The stretch comes first and takes the spare width, which pushes the three controls to the
    // trailing edge.
    layout->addStretch(1);

    search_->setObjectName(QStringLiteral("WorkspaceSearch"));
    search_->setFixedWidth(searchWidth);
    layout->addWidget(search_);

    install_ = toolbarButton(QStringLiteral("InstallTool"));
    install_->setText(QStringLiteral("Install Tool"));
    install_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    install_->setToolTip(QStringLiteral("Browse the Homebrew package catalog"));
    setSymbolIcon(*install_, "plus", 16);
    layout->addWidget(install_);

    inspector_ = toolbarButton(QStringLiteral("InspectorToggle"));
    inspector_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    setSymbolIcon(*inspector_, "sidebar.trailing", 17);
    layout->addWidget(inspector_);

    // With the model as context object the connection ends if the model is destroyed first; the
    // captured `this` stays valid because the sending button is a child of this toolbar.
    connect(install_, &QToolButton::clicked, &model_, [this] { model_.setInstallSheet(true); });
    connect(inspector_, &QToolButton::clicked, &model_, [this] { model_.setInspector(!model_.inspector()); });
    connect(&model_, &WorkspaceModel::isDiscoveringAtLaunchChanged, this, &WorkspaceToolbar::syncLaunch);
    connect(&model_, &WorkspaceModel::inspectorChanged, this, &WorkspaceToolbar::syncInspector);
    syncLaunch();
    syncInspector();
}

void WorkspaceToolbar::syncLaunch() {
    const bool launching = model_.isDiscoveringAtLaunch();
    // The list type is spelled out because the three pointers have different classes, so a bare
    // braced list could not deduce one type.
    for (QWidget* item : std::initializer_list<QWidget*>{search_, install_, inspector_}) {
        item->setEnabled(!launching);
    }
}

void WorkspaceToolbar::syncInspector() {
    const bool shown = model_.inspector();
    // The label capitalises the word, the tooltip does not.
    inspector_->setText(shown ? QStringLiteral("Hide Inspector") : QStringLiteral("Show Inspector"));
    // An icon-only button does not draw its text, so the label is handed on as the accessible
    // name.
    inspector_->setAccessibleName(inspector_->text());
    inspector_->setToolTip(shown ? QStringLiteral("Hide inspector") : QStringLiteral("Show inspector"));
}

void WorkspaceToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::inspector().resolve(*this));
    // Painted after the background, which would otherwise cover it: at a height of 42 the rule is
    // the pixel row at y = 41.
    painter.fillRect(QRect(0, height() - 1, width(), 1), AppColors::rule().resolve(*this));
}

} // namespace fenmarl
