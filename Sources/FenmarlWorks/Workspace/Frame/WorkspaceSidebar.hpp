#pragma once

#include <map>

#include <QWidget>

#include "FenmarlWorks/Model/Section.hpp"

class QListWidget;
class QListWidgetItem;

namespace fenmarl {

class ContainerHover;
class SidebarRow;
class WorkspaceModel;

// The sidebar column: one row per page in section order, a divider, then Settings. Its selection
// is the model's `section` both ways; the Updates row carries the number of available updates. It
// reads nothing else of the model and does nothing but select.
class WorkspaceSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumColumnWidth = 164;
    static constexpr int idealColumnWidth = 186;
    static constexpr int maximumColumnWidth = 224;

    explicit WorkspaceSidebar(WorkspaceModel& model, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    SidebarRow* row(Section section) const;
    ContainerHover& pointer() const { return *pointer_; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addRow(Section section);
    void syncSelection();
    void syncUpdateCount();
    void selectionEdited();

    WorkspaceModel& model_;
    QListWidget* list_;
    ContainerHover* pointer_;
    std::map<Section, QListWidgetItem*> items_;
    std::map<Section, SidebarRow*> rows_;
};

} // namespace fenmarl
