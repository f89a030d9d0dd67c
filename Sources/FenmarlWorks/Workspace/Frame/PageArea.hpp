#pragma once

#include <map>
#include <optional>

#include <QWidget>

#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceViews.hpp"

class QScrollArea;
class QVBoxLayout;

namespace fenmarl {

class WorkspaceHeading;
class WorkspaceModel;
class WorkspaceViewState;

// The detail column: on the canvas colour under a 310-point wash of the link colour, a scroll view
// whose content column is at most 1,100 points wide, kept to the left with 26 points beside it and
// 23 above and below. It shows the search results while the trimmed search text is not empty, else
// the page of `section` (the Overview when none). Each page is built the first time it shows and
// then kept, hidden while another one shows.
class PageArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumContentWidth = 1100;
    static constexpr int gradientHeight = 310;
    static constexpr qreal gradientOpacity = 0.095;

    PageArea(WorkspaceModel& model, WorkspaceViewState& state, const WorkspaceViews& views, QWidget* parent = nullptr);

    // The page built for `section`, or null while it never showed.
    QWidget* page(Section section) const;
    // The "Search Results" heading and results, or null before the first search.
    QWidget* searchResults() const { return search_; }
    WorkspaceHeading* searchHeading() const { return searchHeading_; }
    // What shows now: a page or the search results.
    QWidget* current() const { return current_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    QWidget* pageFor(Section section);
    QWidget* searchView();
    void show(QWidget* view);

    WorkspaceModel& model_;
    WorkspaceViewState& state_;
    const WorkspaceViews& views_;
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    std::map<Section, QWidget*> pages_;
    QWidget* search_ = nullptr;
    WorkspaceHeading* searchHeading_ = nullptr;
    QWidget* current_ = nullptr;
};

} // namespace fenmarl
