/*
 * Builds the inspector's three-segment picker and translates between segment indexes and their
 * titles. The order of the title list fixes the index of each segment, so clicks and programmatic
 * changes both go through that list.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorTabs.hpp"

#include <QAbstractButton>

namespace fenmarl {

InspectorTabs::InspectorTabs(QWidget* parent)
    : SegmentedControl(titles(), {.segmentHeight = 24, .fillWidth = true}, parent) {
    setObjectName(QStringLiteral("InspectorSection"));
    setAccessibleName(QStringLiteral("Inspector section"));
    for (QAbstractButton* segment : segmentButtons()) {
        segment->setObjectName(segment->text() + QStringLiteral("Tab"));
    }
    connect(this, &SegmentedControl::segmentClicked, this, [this](int index) {
        const QString title = titles()[index];
        // Lights the segment before reporting it, so the picker is already up to date when
        // listeners run. setTab itself emits nothing, so a listener may call it without a loop.
        setTab(title);
        emit tabChosen(title);
    });
    setTab(titles().front());
}

const QStringList& InspectorTabs::titles() {
    static const QStringList names{QStringLiteral("Details"), QStringLiteral("Config"), QStringLiteral("Logs")};
    return names;
}

void InspectorTabs::setTab(const QString& tab) {
    const int index = static_cast<int>(titles().indexOf(tab));
    setLit(index < 0 ? 0 : index);
}

} // namespace fenmarl
