/*
 * Lists the reported locations under a heading per check, inside a scroll area that a disclosure
 * button opens and closes. sync works out the wanted order of labels, drops those no longer
 * wanted, and then moves or inserts only what is out of place. Labels are kept in two maps,
 * headings by check and locations by item id, so a repeated sync reuses them instead of building
 * the list anew. heading and location fill these maps on demand.
 */
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryLocations.hpp"

#include <set>

#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "FenmarlWorks/EnvironmentSetupSheet/MonospacedText.hpp"
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryLocationText.hpp"

namespace fenmarl {

DiscoveryLocations::DiscoveryLocations(QString home, QWidget* parent) : QWidget(parent), home_(std::move(home)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    disclosure_ = new QToolButton(this);
    disclosure_->setObjectName("ShowAllLocations");
    disclosure_->setText("Show all locations");
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    // Not checkable: a checked tool button draws a pressed bezel, and a disclosure has none.
    disclosure_->setAutoRaise(true);
    disclosure_->setFont(textStyleFont(*this, TextStyle::callout));
    // Uses isHidden, the list's own flag, since isVisible would be false for an open list whenever
    // a parent is not shown.
    connect(disclosure_, &QToolButton::clicked, this, [this] { setExpanded(list_->isHidden()); });
    stack->addWidget(disclosure_, 0, Qt::AlignLeft);

    list_ = new QScrollArea(this);
    list_->setObjectName("DiscoveryLocationList");
    list_->setFixedHeight(listHeight);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(content_);
    rows_->setContentsMargins(0, 5, 0, 5);
    rows_->setSpacing(7);
    // The stretch stays the last item and takes up spare height, so a short list sits at the top.
    rows_->addStretch(1);
    list_->setWidget(content_);
    // The list lies on the card itself: neither the viewport nor the content paints a background.
    list_->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the content's background filling on.
    content_->setAutoFillBackground(false);
    list_->setVisible(false);
    stack->addWidget(list_);
}

void DiscoveryLocations::setExpanded(bool expanded) {
    disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    list_->setVisible(expanded);
}

// The map lookup inserts a null pointer for a new check, and the reference lets the new label be
// stored straight into that entry.
QLabel* DiscoveryLocations::heading(DiscoveryCheck check) {
    QLabel*& label = headings_[check];
    if (!label) {
        label = new HeadingLabel(QString::fromStdString(title(check)), content_);
        label->setFont(textStyleFont(*this, TextStyle::caption, QFont::DemiBold));
    }
    return label;
}

// The text is set only when the label is made, so an id must keep the same target for as long as
// it is listed.
QLabel* DiscoveryLocations::location(const DiscoveryActivity& item) {
    QLabel*& label = locations_[item.id];
    if (!label) {
        label = new QLabel(abbreviatedLocation(QString::fromStdString(item.target()), home_), content_);
        label->setFont(monospacedCaption(*this));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

void DiscoveryLocations::sync(const std::vector<DiscoveryActivity>& activity) {
    std::vector<QWidget*> order;
    std::set<DiscoveryCheck> shownChecks;
    std::set<DiscoveryActivity::ID> shownItems;
    for (const DiscoveryCheck check : allDiscoveryChecks()) {
        // The heading is added with the first item that counts, so a check with no items, or only
        // skipped ones, gets none.
        bool headed = false;
        for (const DiscoveryActivity& item : activity) {
            if (item.check() != check || item.state == DiscoveryActivity::State::skipped) {
                continue;
            }
            if (!headed) {
                order.push_back(heading(check));
                shownChecks.insert(check);
                headed = true;
            }
            order.push_back(location(item));
            shownItems.insert(item.id);
        }
    }
    // Both clean-ups run before the placing loop. Deleting a label also takes it out of the
    // layout, so the indexes compared below count only labels that stay, and erasing its entry
    // leaves no dangling pointer in the map.
    std::erase_if(headings_, [&](const auto& entry) {
        if (shownChecks.contains(entry.first)) {
            return false;
        }
        delete entry.second;
        return true;
    });
    std::erase_if(locations_, [&](const auto& entry) {
        if (shownItems.contains(entry.first)) {
            return false;
        }
        delete entry.second;
        return true;
    });
    // Positions below index are already final at each step. With A, B in the layout and A, C, B
    // wanted, A stays, C has index -1 and goes in at 1, and B has thereby moved to 2, where it
    // belongs. Inserting in front of the stretch keeps it last.
    for (int index = 0; index < static_cast<int>(order.size()); ++index) {
        QWidget* widget = order[static_cast<std::size_t>(index)];
        if (rows_->indexOf(widget) != index) {
            rows_->removeWidget(widget);
            rows_->insertWidget(index, widget);
        }
        // At once: a layout shows a new child of a shown parent only on a later turn.
        widget->show();
    }
    // With nothing to list the button cannot be clicked, but the open or closed state is left as
    // it was.
    const bool anyShown = !order.empty();
    disclosure_->setEnabled(anyShown);
    list_->setEnabled(anyShown);
}

// Reads the texts in layout order, headings included. The stretch has no widget, so the cast gives
// null and it is passed over.
QStringList DiscoveryLocations::entries() const {
    QStringList texts;
    for (int index = 0; index < rows_->count(); ++index) {
        if (auto* label = qobject_cast<QLabel*>(rows_->itemAt(index)->widget())) {
            texts << label->text();
        }
    }
    return texts;
}

} // namespace fenmarl
