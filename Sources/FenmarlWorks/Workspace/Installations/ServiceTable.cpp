/*
 * Turns a list of installations into table rows, or into an empty panel with an install button
 * when the list is empty. New data enters through setInstallations, which stores it and runs
 * rebuildRows. That keeps the rows, the column header, the optional menu and the card in step,
 * then hands over to syncEmpty. A change of the model's scanning state takes the shorter path to
 * syncEmpty alone, as the rows do not depend on it here.
 */
#include "FenmarlWorks/Workspace/Installations/ServiceTable.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationRules.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceActionsMenu.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"

namespace fenmarl {

// Inset and controls width come from ServiceRow, so the headings share those measures with the
// rows. The Service column takes what the fixed columns leave: at a width of 500 with controls,
// 500 - 24 margins - 24 gaps - 257 fixed = 195. With the controls cell hidden, its 91 and one gap
// of 8 go to Service, giving 294.
ServiceColumnHeader::ServiceColumnHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ServiceColumnHeader"));
    setFixedHeight(29);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ServiceRow::inset, 0, ServiceRow::inset, 0);
    row->setSpacing(8);
    const QFont font = textStyleFont(*this, TextStyle::caption, QFont::DemiBold);
    QLabel* service = secondaryLabel(QStringLiteral("Service"), font, this);
    service->setMinimumWidth(104);
    row->addWidget(service, 1);
    QLabel* status = secondaryLabel(QStringLiteral("Status"), font, this);
    status->setFixedWidth(88);
    row->addWidget(status);
    QLabel* startup = secondaryLabel(QStringLiteral("Startup"), font, this);
    startup->setFixedWidth(78);
    row->addWidget(startup);
    controls_ = new QWidget(this);
    controls_->setFixedWidth(ServiceRow::controlsWidth);
    row->addWidget(controls_);
}

void ServiceColumnHeader::setShowsControls(bool shows) {
    controls_->setVisible(shows);
}

bool ServiceColumnHeader::showsControls() const {
    // Asks for the explicit hidden flag, as isVisible would also be false while a parent is not on
    // screen.
    return !controls_->isHidden();
}

void ServiceColumnHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(AppColors::link().resolve(*this), 0.05));
}

ServiceTable::ServiceTable(WorkspaceModel& model, bool header, QWidget* parent)
    : QWidget(parent), model_(model), columnHeader_(new ServiceColumnHeader), rows_(columnHeader_) {
    setObjectName(QStringLiteral("ServiceTable"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    if (header) {
        actionsMenu_ = new ServiceActionsMenu(model_, this);
        // On the Overview the title fills its row rather than centring on it.
        stack->addLayout(blockTitleRow(QStringLiteral("Services"), actionsMenu_, {}));
    }
    card_ = panel(rows_.content());
    card_->setParent(this);
    stack->addWidget(card_);

    installTool_ = new QPushButton(QStringLiteral("Install Tool"));
    installTool_->setObjectName(QStringLiteral("InstallTool"));
    CardActionStyle::install(*installTool_);
    setSymbolIcon(*installTool_, "plus", 13);
    empty_ = new EmptyPanel("server.rack", QString(), QString(), installTool_, this);
    stack->addWidget(empty_);
    connect(installTool_, &QPushButton::clicked, this, [this] {
        if (model_.scanning()) {
            return;
        }
        // The category is stored before the sheet is requested, so that code reacting to the sheet
        // flag already finds it.
        model_.setRequestedInstallCategory(category_);
        model_.setInstallSheet(true);
    });
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ServiceTable::syncEmpty);
    rebuildRows();
}

void ServiceTable::setInstallations(std::vector<Installation> installations, ToolCategory category) {
    installations_ = std::move(installations);
    category_ = category;
    rebuildRows();
}

// The qualified name is needed: the member hides the free function, and a plain call would not
// reach it.
bool ServiceTable::showsControls() const {
    return fenmarl::showsControls(installations_);
}

void ServiceTable::rebuildRows() {
    // One answer for the whole list goes to the rows, the header and the menu, so the columns
    // cannot disagree about the controls cell.
    const bool controls = showsControls();
    rows_.sync(
        installations_,
        [this, controls](const Installation& installation) { return new ServiceRow(model_, installation, controls); },
        [controls](ServiceRow& row, const Installation& installation) { row.setInstallation(installation, controls); });
    columnHeader_->setShowsControls(controls);
    // The menu exists only when the table was made with a header.
    if (actionsMenu_ != nullptr) {
        actionsMenu_->setVisible(controls);
    }
    card_->setVisible(!installations_.empty());
    syncEmpty();
}

// Runs after a new list and after a scanning change. Texts are set even while the panel is hidden,
// so they are current when the last row goes.
void ServiceTable::syncEmpty() {
    empty_->setVisible(installations_.empty());
    empty_->setTitle(emptyServicesTitle(category_));
    empty_->setDetail(model_.scanning() ? QStringLiteral("Homebrew discovery is in progress.")
                                        : QStringLiteral("Browse Homebrew to install a service Kestrow can manage."));
    installTool_->setEnabled(!model_.scanning());
}

std::vector<ServiceRow*> ServiceTable::rows() const {
    return rows_.rows();
}

ServiceRow* ServiceTable::row(const std::string& id) const {
    return rows_.row(id);
}

} // namespace fenmarl
