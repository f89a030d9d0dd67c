#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QListWidget>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogSelection.hpp"

namespace fenmarl {

// The install sheet's single-selection list of catalog entries, in titled groups or flat. Each row
// shows the formula with its tool's icon and the version, carries the formula as its tag, and lights
// up under the pointer; a group title is no row and cannot be chosen. The rows are built again only
// when the groups change, so the selection and the scroll position survive other redraws.
class CatalogList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 26;
    static constexpr int listWidth = 315;
    static constexpr int listHeight = 350;

    explicit CatalogList(QWidget* parent = nullptr);

    void setSections(const std::vector<CatalogSection>& sections);
    const std::vector<CatalogSection>& sections() const { return sections_; }
    // Lights the row of `formula`, or none; never emits `chosen`.
    void setSelectedFormula(const std::optional<std::string>& formula);
    std::optional<std::string> selectedFormula() const;
    // The row of `formula`, or null.
    QListWidgetItem* rowOf(const std::string& formula) const;

signals:
    // The user chose a row.
    void chosen(const std::string& formula);

protected:
    void changeEvent(QEvent* event) override;

private:
    void tintSelection();
    void addHeader(const QString& title);
    void addRow(const CatalogEntry& entry);

    std::vector<CatalogSection> sections_;
    bool syncing_ = false;
    bool tinting_ = false;
};

} // namespace fenmarl
