#pragma once

#include <vector>

#include <QString>
#include "FenmarlWorks/Widgets/SegmentedControl.hpp"

class QAbstractButton;

namespace fenmarl {

// The inspector's segmented picker of "Details", "Config" and "Logs", labelled "Inspector section"
// for assistive technology. A click reports the chosen segment; the inspector owns the selection.
class InspectorTabs : public SegmentedControl {
    Q_OBJECT
public:
    explicit InspectorTabs(QWidget* parent = nullptr);

    static const QStringList& titles();
    // Lights the segment of `tab`; any text other than "Config" and "Logs" lights "Details".
    void setTab(const QString& tab);
    std::vector<QAbstractButton*> segments() const { return segmentButtons(); }

signals:
    void tabChosen(const QString& tab);

};

} // namespace fenmarl
