#pragma once

#include <vector>

#include <QString>
#include <QWidget>

class QAbstractButton;

namespace fenmarl {

// The inspector's segmented picker of "Details", "Config" and "Logs", labelled "Inspector section"
// for assistive technology. A click reports the chosen segment; the inspector owns the selection.
class InspectorTabs : public QWidget {
    Q_OBJECT
public:
    explicit InspectorTabs(QWidget* parent = nullptr);

    static const QStringList& titles();
    // Lights the segment of `tab`; any text other than "Config" and "Logs" lights "Details".
    void setTab(const QString& tab);
    std::vector<QAbstractButton*> segments() const { return segments_; }

signals:
    void tabChosen(const QString& tab);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QAbstractButton*> segments_;
};

} // namespace fenmarl
