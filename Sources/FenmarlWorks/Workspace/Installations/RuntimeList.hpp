#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Workspace/Installations/CardList.hpp"

class QPushButton;

namespace fenmarl {

class EmptyPanel;
class Panel;
class RuntimeRow;
class WorkspaceModel;

// A titled list of runtime rows on one card, rows kept by installation id and divided by rules
// (none after the last), or the empty panel "No installations to show" with the empty text. A
// compact list that is not empty offers "View All", which opens the Runtimes page.
class RuntimeList : public QWidget {
    Q_OBJECT
public:
    RuntimeList(WorkspaceModel& model, const QString& title, const QString& emptyText, bool compact,
                QWidget* parent = nullptr);

    void setInstallations(std::vector<Installation> installations);
    const std::vector<Installation>& installations() const { return installations_; }

    std::vector<RuntimeRow*> rows() const;
    RuntimeRow* row(const std::string& id) const;
    // The dividers shown between rows, in order.
    std::vector<QWidget*> dividers() const;
    QPushButton* viewAllButton() const { return viewAll_; }
    EmptyPanel* emptyPanel() const { return empty_; }
    QString title() const { return title_; }

private:
    void rebuildRows();

    WorkspaceModel& model_;
    QString title_;
    bool compact_;
    std::vector<Installation> installations_;
    QPushButton* viewAll_ = nullptr;
    Panel* card_ = nullptr;
    CardRows<RuntimeRow> rows_;
    EmptyPanel* empty_ = nullptr;
};

} // namespace fenmarl
