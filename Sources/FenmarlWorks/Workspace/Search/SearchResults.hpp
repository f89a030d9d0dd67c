#pragma once

#include <map>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Workspace/Search/SearchMatching.hpp"

class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class EmptyPanel;
class RowDivider;
class RuntimeRow;
class SiteCard;
class WorkspaceModel;

// What the search finds, below the frame's "Search Results" heading: "No matches" when nothing is
// found, else the tools block (runtime rows on one card), a full card per site, and a button per
// page, which empties the search and shows that page. Recomputed on every change of the query, the
// snapshot or the sites. Rows and cards are kept per installation and site and only shown or
// hidden as the query changes; the ones a query needs first are built a few milliseconds' worth at
// a time, so no keystroke holds the window up.
class SearchResults : public QWidget {
    Q_OBJECT
public:
    // The most time one turn of the event loop spends building rows and cards.
    static constexpr int buildBudgetMilliseconds = 3;

    explicit SearchResults(WorkspaceModel& model, QWidget* parent = nullptr);

    EmptyPanel* noMatches() const { return noMatches_; }
    QWidget* toolsBlock() const { return toolsBlock_; }
    // The rows, cards and page buttons on screen, in order.
    std::vector<RuntimeRow*> toolRows() const;
    std::vector<SiteCard*> siteCards() const;
    std::vector<QPushButton*> pageButtons() const;
    // Rows or cards the current query shows are still being built.
    bool building() const { return building_; }

private:
    struct ToolSlot {
        std::string id;
        RuntimeRow* row = nullptr;
        RowDivider* divider = nullptr;
    };
    struct SiteSlot {
        Uuid id;
        SiteCard* card = nullptr;
    };

    void sourcesChanged();
    void sync();
    void build();
    void showMatches();
    void buildTool(std::size_t index);
    void buildSite(std::size_t index);
    QPushButton* pageButton(Section section);

    WorkspaceModel& model_;
    QVBoxLayout* stack_;
    EmptyPanel* noMatches_;
    QWidget* toolsBlock_;
    QVBoxLayout* toolRows_;
    QWidget* sitesBox_;
    QVBoxLayout* sites_;
    std::map<Section, QPushButton*> pages_;
    // One slot per installation and site, in source order; a slot's widget is made when a query
    // first shows it and kept until its item leaves the source.
    std::vector<ToolSlot> tools_;
    std::vector<SiteSlot> siteSlots_;
    SearchMatches matches_;
    bool building_ = false;
    QTimer buildTimer_;
};

} // namespace fenmarl
