#pragma once

#include <map>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Workspace/Search/SearchMatching.hpp"

class QPushButton;
class QScrollArea;
class QSpacerItem;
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
// hidden as the query changes. Only the matches from the top down to a little past the bottom of
// the visible area are shown; the ones not made yet are made from the turn of the event loop after
// the keystroke, a millisecond's worth at a time. A spacer of their height stands for the rest,
// which are shown as scrolling or the keyboard focus reaches them, so no keystroke holds the window
// up however much it finds, and the results keep their length while rows are made.
class SearchResults : public QWidget {
    Q_OBJECT
public:
    // The most time one turn of the event loop spends building rows and cards.
    static constexpr int buildBudgetMilliseconds = 1;

    explicit SearchResults(WorkspaceModel& model, QWidget* parent = nullptr);

    EmptyPanel* noMatches() const { return noMatches_; }
    QWidget* toolsBlock() const { return toolsBlock_; }
    // The rows, cards and page buttons on screen, in order.
    std::vector<RuntimeRow*> toolRows() const;
    std::vector<SiteCard*> siteCards() const;
    std::vector<QPushButton*> pageButtons() const;
    // Rows or cards the visible area needs are still being built.
    bool building() const { return building_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    // Shows the matches the visible area wants; `budget` is how many milliseconds it may spend
    // making the rows and cards not made yet, and the next turn of the event loop goes on.
    void build(int budget = buildBudgetMilliseconds);
    void buildTool(std::size_t index);
    void buildSite(std::size_t index);
    // Showing: rows and cards the query does not find are hidden at once; the blocks, the page
    // buttons and "No matches" follow the query; the matches are put on screen one at a time from
    // the top, each in the place its height took in the spacer, so the blocks keep their height
    // while rows are made (a shown widget lays its ancestors out at once, and a changed height would
    // repaint the whole area and the scroll bar); last, rows past the ones wanted are hidden.
    void hideUnmatched();
    void showBlocks();
    void revealTool(std::size_t index);
    void revealSite(std::size_t index);
    void hideBeyondShown();
    // The spacers stand for every match not on screen.
    void holdTools();
    void holdSites();
    std::size_t toolsOnScreen() const;
    std::size_t sitesOnScreen() const;
    void followScrolling();
    int visibleBottom() const;
    std::size_t toolsWanted() const;
    std::size_t sitesWanted() const;
    // The height a tool row with its divider, or a site card with the spacing after it, takes:
    // the first one made, or a likely figure before there is one.
    int toolHeight() const;
    int dividerHeight() const;
    int siteHeight() const;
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
    SearchTexts texts_;
    SearchMatches matches_;
    // How many of the matched tools and sites, from the first, are wanted on screen; spacers hold
    // the place of the rest.
    std::size_t shownTools_ = 0;
    std::size_t shownSites_ = 0;
    QSpacerItem* toolsRest_;
    QSpacerItem* sitesRest_;
    QScrollArea* scrollArea_ = nullptr;
    bool building_ = false;
    QTimer buildTimer_;
};

} // namespace fenmarl
