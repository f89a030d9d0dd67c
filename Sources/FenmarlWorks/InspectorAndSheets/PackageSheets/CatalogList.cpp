/*
 * Turns groups of catalog entries into list items that are drawn by embedded widgets, while
 * selection works on the items beneath them. An entry's item carries its formula under a user
 * role, and selecting, reading back and looking up go through that tag instead of row numbers. Two
 * flags tell the list's own work from outside events: syncing_ keeps selection changes made in
 * code from being reported as choices, and tinting_ keeps a palette set here from being tinted
 * again.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogList.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageSheetParts.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"

namespace fenmarl {
namespace {

constexpr int formulaRole = Qt::UserRole;
constexpr int rowPadding = 6;
constexpr qreal hoverRadius = 7;
constexpr qreal selectionOpacity = 0.16;

// The row is built without a parent; setItemWidget() in addRow() hands it to the list, which owns
// it from then on. The stretch between name and version pushes the version to the right edge.
QWidget* rowWidget(const CatalogEntry& entry) {
    auto* row = new QWidget;
    row->setObjectName("CatalogRow");
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowPadding, 0, rowPadding, 0);
    layout->setSpacing(8);
    auto* name = new SheetLabel(QString::fromStdString(entry.formula), SheetTextLook::body, row);
    name->setObjectName("CatalogFormula");
    name->setWordWrap(false);
    layout->addWidget(new ComponentIcon(entry.component, 16, row), 0, Qt::AlignVCenter);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* version = new SheetLabel(QString::fromStdString(entry.version), SheetTextLook::captionSecondary, row);
    version->setObjectName("CatalogVersion");
    version->setWordWrap(false);
    layout->addWidget(version, 0, Qt::AlignVCenter);
    // The whole row takes the pointer, the labels none of it.
    for (QLabel* label : {static_cast<QLabel*>(name), static_cast<QLabel*>(version)}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    hoverFeedback(*row, hoverRadius);
    return row;
}

} // namespace

CatalogList::CatalogList(QWidget* parent) : QListWidget(parent) {
    setObjectName("CatalogList");
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setFixedSize(listWidth, listHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // No background of its own: the panel beneath is the list's surface.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSpacing(1);
    tintSelection();
    // A change made under syncing_ is dropped, and a selection that became empty has no formula to
    // report, so neither emits chosen.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (syncing_) {
            return;
        }
        if (const std::optional<std::string> formula = selectedFormula()) {
            emit chosen(*formula);
        }
    });
}

// Starts from the current palette and replaces three roles. Selected text keeps the ordinary text
// colour because the highlight is just a 16 percent wash of the link colour.
void CatalogList::tintSelection() {
    // Setting the palette announces a palette change of its own; that one is not followed.
    const QScopedValueRollback guard(tinting_, true);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, withOpacity(AppColors::link().resolve(*this), selectionOpacity));
    tinted.setColor(QPalette::HighlightedText, tinted.color(QPalette::Text));
    // No surface of its own: the panel beneath shows through.
    tinted.setColor(QPalette::Base, Qt::transparent);
    setPalette(tinted);
}

void CatalogList::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !tinting_) {
        // Another appearance: the selection takes the link colour of the new scheme.
        tintSelection();
    }
}

// clear() drops the selection, so the selected formula is read before it and restored once the new
// rows exist. syncing_ covers the rebuild, which would otherwise look like a choice by the user. A
// formula that the new groups lack ends as no selection, without a signal.
void CatalogList::setSections(const std::vector<CatalogSection>& sections) {
    if (sections == sections_) {
        return;
    }
    const std::optional<std::string> selected = selectedFormula();
    syncing_ = true;
    clear();
    sections_ = sections;
    for (const CatalogSection& section : sections_) {
        if (section.category) {
            addHeader(QString::fromStdString(title(*section.category)));
        }
        for (const CatalogEntry& entry : section.entries) {
            addRow(entry);
        }
    }
    syncing_ = false;
    setSelectedFormula(selected);
}

void CatalogList::addHeader(const QString& title) {
    auto* item = new QListWidgetItem(this);
    // Without flags the title can be neither selected nor reached as a row, and it gets no formula
    // tag.
    item->setFlags(Qt::NoItemFlags);
    auto* header = new SheetLabel(title, SheetTextLook::captionSecondary);
    header->setObjectName("CatalogSection");
    header->setFont(textStyleFont(*header, TextStyle::caption, QFont::DemiBold));
    header->setContentsMargins(rowPadding, 8, rowPadding, 2);
    header->setAttribute(Qt::WA_TranslucentBackground);
    // The width of 1 is just a minimum, since the list view stretches its items to the viewport;
    // the height is what counts.
    item->setSizeHint(QSize(1, header->sizeHint().height()));
    setItemWidget(item, header);
}

void CatalogList::addRow(const CatalogEntry& entry) {
    auto* item = new QListWidgetItem(this);
    item->setData(formulaRole, QString::fromStdString(entry.formula));
    item->setData(Qt::AccessibleTextRole, QString::fromStdString(entry.formula + " " + entry.version));
    item->setSizeHint(QSize(1, rowHeight + 4));
    setItemWidget(item, rowWidget(entry));
}

void CatalogList::setSelectedFormula(const std::optional<std::string>& formula) {
    syncing_ = true;
    QListWidgetItem* row = formula ? rowOf(*formula) : nullptr;
    if (row == nullptr) {
        clearSelection();
        setCurrentItem(nullptr);
    } else if (!row->isSelected()) {
        // A row that is already selected is left alone, so repeated calls with the same formula do
        // not pull the user's scroll position back.
        setCurrentItem(row);
        scrollToItem(row);
    }
    syncing_ = false;
}

std::optional<std::string> CatalogList::selectedFormula() const {
    const QList<QListWidgetItem*> items = selectedItems();
    if (items.isEmpty()) {
        return std::nullopt;
    }
    return items.front()->data(formulaRole).toString().toStdString();
}

// Scans the items in order and returns the first match. A title has no tag, which reads as an
// empty string, so the selectable flag is what keeps an empty formula from matching a title.
QListWidgetItem* CatalogList::rowOf(const std::string& formula) const {
    const QString tag = QString::fromStdString(formula);
    for (int index = 0; index < count(); ++index) {
        if (item(index)->data(formulaRole).toString() == tag && (item(index)->flags() & Qt::ItemIsSelectable)) {
            return item(index);
        }
    }
    return nullptr;
}

} // namespace fenmarl
