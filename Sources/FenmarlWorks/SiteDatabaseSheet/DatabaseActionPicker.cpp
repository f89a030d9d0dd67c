/*
 * Keeps a two-way choice in step with the lit segment: index 1 means creating, and clicks take the
 * same route through setCreating as callers do.
 */
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseActionPicker.hpp"

namespace fenmarl {

DatabaseActionPicker::DatabaseActionPicker(QWidget* parent)
    : SegmentedControl({QStringLiteral("Link Existing"), QStringLiteral("Create & Link")}, {}, parent) {
    setObjectName("DatabaseAction");
    setAccessibleName(QStringLiteral("Database action"));
    connect(this, &SegmentedControl::segmentClicked, this, [this](int index) { setCreating(index == 1); });
    // Matches creating_, which starts as false.
    setLit(0);
}

void DatabaseActionPicker::setCreating(bool creating) {
    setLit(creating ? 1 : 0);
    if (creating != creating_) {
        creating_ = creating;
        emit creatingChanged();
    }
}

} // namespace fenmarl
