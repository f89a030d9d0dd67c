#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorContent.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorRules.hpp"

class QLabel;
class QScrollArea;

namespace fenmarl {

class InspectorTabs;
class StatusPill;
class WorkspaceModel;

// The window's trailing inspector column: what discovery found about the selected installation
// (`WorkspaceModel::inspected`) in three segments, Details, Config and Logs, or an empty state when
// none is inspected. Its buttons only store reviews or start the model's reading operations. The
// segment starts at "Details" and returns there whenever the selection changes; a new snapshot
// keeps it.
class InstallationInspector : public QWidget {
    Q_OBJECT
public:
    explicit InstallationInspector(WorkspaceModel& model, QWidget* parent = nullptr);

    const QString& tab() const { return tab_; }
    // Any text other than "Config" and "Logs" shows the Details content.
    void setTab(const QString& tab);

    // The segment's content now shown; null in the empty state.
    QWidget* content() const { return content_.widget; }
    QScrollArea* scrollArea() const { return scroll_; }
    InspectorTabs* tabs() const { return tabs_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Everything a segment's content is drawn from: a change of any builds it anew.
    struct ContentKey {
        Installation installation;
        QString tab;
        std::optional<Update> update;
        bool defaultSelected = false;
        std::vector<Installation> terminalChoices;
        std::vector<PathBlock> companionTools;
        bool operator==(const ContentKey&) const = default;
    };

    void selectionChanged();
    void sync();
    void showTitle(const Installation& installation);
    void replaceContent(const Installation& installation, ContentKey key);
    void syncEnabling();

    WorkspaceModel& model_;
    QString tab_ = QStringLiteral("Details");
    QWidget* empty_;
    QWidget* header_;
    QWidget* headerRule_;
    QWidget* titleBlock_ = nullptr;
    InspectorTabs* tabs_;
    QScrollArea* scroll_;
    SegmentContent content_;
    std::optional<ContentKey> shown_;
};

} // namespace fenmarl
