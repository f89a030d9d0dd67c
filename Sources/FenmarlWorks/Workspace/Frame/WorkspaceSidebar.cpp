/*
 * Shows the sections as a list of row widgets and keeps the list's selection and the model's
 * section equal. A click goes from the list to selectionEdited and on to the model; a change in
 * the model comes back through syncSelection. Both compare before they write, which ends the loop
 * between them. Pointer moves over the list's viewport are fed to the ContainerHover the rows
 * share, and the snapshot's update count goes to the updates row.
 */
#include "FenmarlWorks/Workspace/Frame/WorkspaceSidebar.hpp"

#include <QEvent>
#include <QFrame>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Workspace/Frame/RuleLine.hpp"
#include "FenmarlWorks/Workspace/Frame/SidebarRow.hpp"

namespace fenmarl {

namespace {

constexpr int sectionRole = Qt::UserRole + 1;

// Draws only the selected row's rounded highlight; the row widget draws its own content on top.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base paint is not called, so the item's text does not appear a second time beneath the
    // row's label. The colour is resolved against the widget, hence the early return without one.
    // A 186 by 40 item gets a highlight of 174 by 36.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        if (!(option.state & QStyle::State_Selected) || !option.widget) {
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(option.rect)
                                 .adjusted(SidebarRow::highlightOutsetX, SidebarRow::highlightOutsetY,
                                           -SidebarRow::highlightOutsetX, -SidebarRow::highlightOutsetY);
        QPainterPath shape;
        shape.addRoundedRect(frame, 8, 8);
        painter->fillPath(shape, withOpacity(AppColors::link().resolve(*option.widget), 0.16));
        painter->restore();
    }
};

} // namespace

WorkspaceSidebar::WorkspaceSidebar(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("WorkspaceSidebar"));
    // Has to exist before addRow, which hands it to each row.
    pointer_ = new ContainerHover(*this, this);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("SidebarList"));
    list_->setAccessibleName(QStringLiteral("Sidebar"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setItemDelegate(new SidebarDelegate(list_));
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // The column paints the sidebar's surface; the list only draws its rows over it.
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    list_->setPalette(palette);
    // Without tracking, Qt reports moves only while a button is held, and the hover would not
    // follow the pointer.
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 9, 0, 0);
    layout->addWidget(list_);

    for (const Section section : allSections()) {
        if (section == Section::settings) {
            continue;
        }
        addRow(section);
    }
    // The divider: 4 points above and below, never selectable, without text for accessibility.
    auto* divider = new QListWidgetItem(list_);
    divider->setFlags(Qt::NoItemFlags);
    // The margins of 4 + 4 leave 1 of the 9 points for the rule.
    divider->setSizeHint(QSize(0, 9));
    auto* line = new QWidget;
    auto* lineLayout = new QVBoxLayout(line);
    lineLayout->setContentsMargins(10, 4, 10, 4);
    auto* rule = new RuleLine(Qt::Horizontal);
    rule->setObjectName(QStringLiteral("SidebarDivider"));
    lineLayout->addWidget(rule);
    list_->setItemWidget(divider, line);
    addRow(Section::settings);

    connect(list_, &QListWidget::itemSelectionChanged, this, &WorkspaceSidebar::selectionEdited);
    connect(&model_, &WorkspaceModel::sectionChanged, this, &WorkspaceSidebar::syncSelection);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &WorkspaceSidebar::syncUpdateCount);
    // The rows must be in place by now, since both calls look up their entries with at().
    syncSelection();
    syncUpdateCount();
}

// Constructing the item with the list appends it, so the order of calls is the order on screen.
// setItemWidget hands the row over to the list, which is why the row is made without a parent.
void WorkspaceSidebar::addRow(Section section) {
    auto* item = new QListWidgetItem(list_);
    item->setText(QString::fromStdString(rawValue(section)));
    item->setData(sectionRole, static_cast<int>(section));
    auto* row = new SidebarRow(section, *pointer_);
    // Only the height: every row takes the list's width, however narrow the column.
    item->setSizeHint(QSize(1, std::max(row->minimumSizeHint().height(), row->minimumHeight())));
    list_->setItemWidget(item, row);
    items_[section] = item;
    rows_[section] = row;
}

SidebarRow* WorkspaceSidebar::row(Section section) const {
    const auto found = rows_.find(section);
    return found == rows_.end() ? nullptr : found->second;
}

QSize WorkspaceSidebar::sizeHint() const {
    return {idealColumnWidth, QWidget::sizeHint().height()};
}

// No section in the model means no selection in the list. at() throws for a section without a row,
// so each section the model can hold needs one.
void WorkspaceSidebar::syncSelection() {
    const std::optional<Section> section = model_.section();
    QListWidgetItem* wanted = section ? items_.at(*section) : nullptr;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (wanted ? (selected.size() == 1 && selected.front() == wanted) : selected.isEmpty()) {
        return;
    }
    if (wanted) {
        // Qt keeps the current item apart from the selection, and clearSelection below leaves the
        // current item in place, so the wanted item is also selected outright.
        list_->setCurrentItem(wanted);
        wanted->setSelected(true);
    } else {
        list_->clearSelection();
    }
}

// When syncSelection caused the change, the model already holds the section and nothing is written
// back. An empty selection becomes nullopt.
void WorkspaceSidebar::selectionEdited() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    std::optional<Section> section;
    if (!selected.isEmpty()) {
        section = static_cast<Section>(selected.front()->data(sectionRole).toInt());
    }
    if (model_.section() != section) {
        model_.setSection(section);
    }
}

void WorkspaceSidebar::syncUpdateCount() {
    rows_.at(Section::updates)->setUpdateCount(static_cast<int>(model_.snapshot().updates.size()));
}

bool WorkspaceSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            // The hover was built on the sidebar, so the point is mapped to it: (50, 20) in the
            // viewport becomes (50, 29) because of the layout's top margin of 9.
            pointer_->setPoint(list_->viewport()->mapTo(this, move->position()));
        } else if (event->type() == QEvent::Leave) {
            // Clears the point, as no further move would arrive to put out the last row's
            // highlight.
            pointer_->setPoint(std::nullopt);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace fenmarl
