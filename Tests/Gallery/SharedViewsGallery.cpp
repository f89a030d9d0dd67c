/*
 * Builds the pictures of the shared views: status pills, workspace marks, headings, panels and
 * notices. Each function assembles sample widgets and passes them to captioned(), whose cells give
 * content its size hint rather than the full width. That is why several samples set a fixed or
 * minimum width themselves, so that text has a definite width to wrap in. Widgets are created
 * without a parent and belong to whichever layout or view takes them.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"
#include "Gallery/Gallery.hpp"

namespace fenmarl::gallery {
namespace {

// Takes over the given widgets and packs them to the left, with a trailing stretch to absorb any
// extra width.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 10) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    layout->addStretch();
    return holder;
}

// The returned button has no parent, so the caller has to place it in a layout or a view that
// adopts it.
QPushButton* styled(const QString& text, void (*style)(QPushButton&)) {
    auto* button = new QPushButton(text);
    style(*button);
    return button;
}

std::unique_ptr<QWidget> pills() {
    // Beside a label that wraps, in a row too narrow for both: the label gives way, the pill never does.
    auto* narrow = new QWidget;
    // Resizes the widget at once, which the height calculation below relies on: it reads width()
    // before any layout has run.
    narrow->setFixedWidth(230);
    auto* narrowLayout = new QHBoxLayout(narrow);
    narrowLayout->setContentsMargins(0, 0, 0, 0);
    auto* neighbour = new QLabel("A neighbour that wraps when the row runs out of width");
    neighbour->setWordWrap(true);
    // Stretch 1 against the pill's default of 0 gives the label all the width left over, and the
    // label wraps to fit it.
    narrowLayout->addWidget(neighbour, 1);
    narrowLayout->addWidget(new StatusPill("Running on 8080", AppColors::positive()));
    // An aligned grid cell gives a widget its plain size hint, not its height for the width it has,
    // so the row asks for the wrapped label's full height itself.
    narrow->setMinimumHeight(narrowLayout->heightForWidth(narrow->width()));
    // The last two pills differ in their third argument: one names its own symbol and the other
    // passes nullopt to have none, while the first four leave the choice to StatusPill.
    return captioned({
        {"states", row({new StatusPill("Running", AppColors::positive()), new StatusPill("Stopped", Tint::secondary()),
                        new StatusPill("Needs attention", AppColors::warning()),
                        new StatusPill("Failed", AppColors::danger()),
                        new StatusPill("Pinned", AppColors::link(), SymbolName("pin")),
                        new StatusPill("No symbol", AppColors::link(), std::nullopt)})},
        {"in a narrow row", narrow},
    });
}

std::unique_ptr<QWidget> marks() {
    // The two sizes are mixed in one row, so their proportions can be compared directly.
    return captioned({
        {"tiles at 34 and 42", row({new WorkspaceMark("server.rack", 34), new WorkspaceMark("network", 42),
                                    new WorkspaceMark("lock.shield", 42), new WorkspaceMark("cylinder", 34)})},
    });
}

std::unique_ptr<QWidget> headings() {
    // The tighter spacing of 8 replaces the default of 10 for this group of heading actions.
    auto* actions = row({styled("Refresh", appGlassStyle), styled("Install Package", appProminentStyle)}, 8);
    auto* page = new WorkspaceHeading("Services", "Start, stop and restart the services of every installation.",
                                      "server.rack", actions);
    // The aligned cell would otherwise shrink the heading to its size hint; the minimum keeps room
    // between the text and the actions.
    page->setMinimumWidth(640);
    // An empty detail and no actions, to show that the heading also holds together with its title
    // and symbol alone.
    auto* bare = new WorkspaceHeading("Logs", "", "list.bullet.rectangle");
    return captioned({
        {"sheet", new SheetHeading("Add Site", "macwindow.badge.plus")},
        {"page", page},
        {"page, no detail", bare},
        {"block", blockTitle("Databases")},
    });
}

std::unique_ptr<QWidget> panels() {
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    // The margins belong to the content's own layout, so a panel with other content would need to
    // bring its own.
    inner->setContentsMargins(13, 13, 13, 13);
    inner->addWidget(new QLabel("A card's own content, 13 points inside."));
    auto* card = new QPushButton("Open");
    CardActionStyle::install(*card);
    inner->addWidget(card, 0, Qt::AlignLeft);
    Panel* surface = panel(content);
    // Set on the panel rather than on its content, so the 420 is the outer width and the content
    // has what remains after its 13-point margins.
    surface->setFixedWidth(420);

    auto* emptyWithAction = new EmptyPanel(
        "network", "No sites yet",
        "Add a project folder and Kestrow serves it on its own loopback port under a .test hostname, with a "
        "server block it writes, checks and backs up.",
        styled("Add Site", appProminentStyle));
    // Bounds the long message, which has to wrap within this width. The panel without an action
    // gets the same 520, so the two can be compared.
    emptyWithAction->setFixedWidth(520);
    auto* emptyBare = new EmptyPanel("shippingbox", "Nothing to update", "Every package is current.");
    emptyBare->setFixedWidth(520);
    return captioned({{"panel()", surface}, {"empty, with action", emptyWithAction}, {"empty", emptyBare}});
}

std::unique_ptr<QWidget> notices() {
    auto* column = new QWidget;
    // Gives every notice the same width, so the short ones show how a row fills it and the long
    // ones how it wraps.
    column->setFixedWidth(520);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(notice("Ready", "checkmark.circle", AppColors::positive()));
    layout->addWidget(notice("Nginx listens on a non-loopback address; review it before starting the service.",
                             "exclamationmark.triangle", AppColors::warning()));
    // Long enough to exceed one line at this width, which shows how the symbol sits beside wrapped
    // text.
    layout->addWidget(notice("The configuration could not be applied: nginx -t failed on line 12 of the site's "
                             "server block, and the previous file was restored.",
                             "exclamationmark.circle", AppColors::danger()));
    layout->addWidget(notice("Pinned to PHP 8.2.", "pin", AppColors::link()));
    // Collects any spare height at the bottom, so the notices keep their own heights instead of
    // being spread apart.
    layout->addStretch();
    return captioned({{"notice rows", column}});
}

} // namespace

std::vector<GalleryEntry> sharedViewsGallery() {
    // Each name becomes the start of a picture's file name, so it has to stay unique across all
    // groups. None of these views needs a step after showing, hence the empty last fields.
    return {{"status-pills", pills, {}}, {"workspace-marks", marks, {}}, {"headings", headings, {}},
            {"panels", panels, {}},      {"notices", notices, {}}};
}

} // namespace fenmarl::gallery
