/*
 * Chooses one view from the model's search text and section and shows it in a shared scrolling
 * column. Changes to either value lead to the same sync, which reads both again, so clearing the
 * search returns to the current section. Views are built on first need, inserted hidden into the
 * column and kept, and a single pointer tracks the visible one. The background is painted by the
 * widget itself, behind the transparent scroll area.
 */
#include "FenmarlWorks/Workspace/Frame/PageArea.hpp"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

// The model, state and views are held by reference and used whenever a page is first built, so
// they must outlive this widget.
PageArea::PageArea(WorkspaceModel& model, WorkspaceViewState& state, const WorkspaceViews& views, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), views_(views) {
    setObjectName(QStringLiteral("PageArea"));
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("PageScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The canvas and its wash are painted behind the scroll view, which stays see-through.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("PageContent"));
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(26, 23, 26, 23);
    row->setSpacing(0);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("PageColumn"));
    column->setMaximumWidth(maximumContentWidth);
    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(19);
    // This stretch stays the last item and takes the spare height, so short pages sit at the top.
    // Views are inserted before it, at count() - 1.
    column_->addStretch(1);
    row->addWidget(column, 1);
    // With no stretch factor, the spacer gets only what the column cannot use. In a 1400-wide
    // area, the margins leave 1348, the column stops at 1100 and the spacer takes 248.
    row->addStretch(0);
    scroll_->setWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);

    connect(&model_, &WorkspaceModel::searchChanged, this, &PageArea::sync);
    connect(&model_, &WorkspaceModel::sectionChanged, this, &PageArea::sync);
    sync();
}

QWidget* PageArea::page(Section section) const {
    const auto found = pages_.find(section);
    return found == pages_.end() ? nullptr : found->second;
}

// Trimming only decides whether a search is on; the heading shows the text as typed, outer spaces
// included. While a search is on, section changes leave the results in place.
void PageArea::sync() {
    const QString search = QString::fromStdString(model_.search());
    // Only spaces and line breaks count as no search.
    if (!search.trimmed().isEmpty()) {
        QWidget* results = searchView();
        searchHeading_->setDetail(search);
        show(results);
        return;
    }
    show(pageFor(model_.section().value_or(Section::overview)));
}

QWidget* PageArea::pageFor(Section section) {
    if (QWidget* built = page(section)) {
        return built;
    }
    QWidget* built = views_.page ? views_.page(section, model_, state_) : nullptr;
    if (!built) {
        // An empty widget stands in when there is no builder or it returns null, and it is kept
        // like a page, so the builder is not asked again for this section.
        built = new QWidget;
    }
    built->setProperty("section", QString::fromStdString(rawValue(section)));
    // Hidden before insertion, so that the layout does not show it beside the current view.
    built->hide();
    column_->insertWidget(column_->count() - 1, built);
    pages_[section] = built;
    return built;
}

QWidget* PageArea::searchView() {
    if (search_) {
        return search_;
    }
    search_ = new QWidget;
    search_->setObjectName(QStringLiteral("SearchResultsView"));
    auto* layout = new QVBoxLayout(search_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(19);
    searchHeading_ = new WorkspaceHeading(QStringLiteral("Search Results"), QString(), "magnifyingglass");
    searchHeading_->setObjectName(QStringLiteral("SearchResultsHeading"));
    layout->addWidget(searchHeading_);
    // Without a results builder, or when it returns null, the view has just its heading.
    if (views_.searchResults) {
        if (QWidget* results = views_.searchResults(model_)) {
            layout->addWidget(results);
        }
    }
    search_->hide();
    column_->insertWidget(column_->count() - 1, search_);
    return search_;
}

void PageArea::show(QWidget* view) {
    // Returning early keeps the scroll position, for instance while more letters are typed into a
    // running search. Only a switch to another view scrolls back to the top.
    if (current_ == view) {
        return;
    }
    if (current_) {
        current_->hide();
    }
    current_ = view;
    current_->show();
    scroll_->verticalScrollBar()->setValue(0);
}

void PageArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::canvas().resolve(*this));
    QLinearGradient wash(0, 0, 0, gradientHeight);
    const QColor link = AppColors::link().resolve(*this);
    wash.setColorAt(0, withOpacity(link, gradientOpacity));
    // The wash reaches zero opacity at its lower edge, so it meets the plain canvas without a
    // seam.
    wash.setColorAt(1, withOpacity(link, 0));
    painter.fillRect(QRect(0, 0, width(), gradientHeight), wash);
}

} // namespace fenmarl
