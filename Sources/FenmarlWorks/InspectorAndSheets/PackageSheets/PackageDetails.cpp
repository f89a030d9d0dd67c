/*
 * Lays out one catalog entry as a column of text rows, from title and paths through the
 * consequences of installing it to its dependencies and plan. The constructor reads the entry and
 * facts once and adds optional rows only where there is something to say, so changed facts need a
 * new pane. The helpers turn the data into text or widgets, and the last block is either a pointer
 * to Updates or a PackagePlan bound to the model.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageDetails.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackagePlan.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageSheetParts.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"

namespace fenmarl {
namespace {

// About the width the pane leaves its text in the sheet; only the height of a short list depends on it.
constexpr int dependenciesWidth = 400;

struct DetailLine {
    std::string text;
    SheetTextLook look;
};

// Collects the consequence lines in display order. The tests are independent, so lines add up: a
// keg-only, deprecated PostgreSQL entry with continuesAfterInstall set yields five, namely the
// general one, the data directory, the on-demand start, keg-only and deprecated.
std::vector<DetailLine> implications(const CatalogEntry& entry, const PackageDetailFacts& facts) {
    const Component component = entry.component;
    std::vector<DetailLine> lines{
        {"Homebrew can install or upgrade dependencies and run formula post-install steps.", SheetTextLook::callout}};
    // Compares the formula name rather than the component, so a differently named formula of the
    // same component gets no address line.
    if (entry.formula == "nginx") {
        lines.push_back({"Fresh Nginx configuration uses 127.0.0.1:8080.", SheetTextLook::caption});
    }
    if (component == Component::composer) {
        lines.push_back({"Homebrew Composer depends on the default Homebrew PHP. Framework setup uses the PHP "
                         "selected for the site.",
                         SheetTextLook::captionSecondary});
    }
    if (component == Component::postgresql || isMySQLFamily(component)) {
        lines.push_back({"Homebrew may initialize a new data directory. Existing data blocks this operation.",
                         SheetTextLook::captionSecondary});
    }
    if (component == Component::postgresql && facts.continuesAfterInstall) {
        lines.push_back({"Kestrow will check and start PostgreSQL on demand for local database creation.",
                         SheetTextLook::captionSecondary});
    }
    if (entry.kegOnly) {
        lines.push_back({"Keg-only · Use its opt path or select a CLI default.", SheetTextLook::caption});
    }
    if (entry.deprecated) {
        lines.push_back({"Homebrew identifies this formula as deprecated.", SheetTextLook::captionOrange});
    }
    return lines;
}

SheetLabel* detailLabel(const std::string& text, SheetTextLook look, QWidget* parent) {
    auto* label = new SheetLabel(QString::fromStdString(text), look, parent);
    label->setObjectName("PackageDetail");
    return label;
}

QWidget* titleRow(const CatalogEntry& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new ComponentIcon(entry.component, 16, row), 0, Qt::AlignVCenter);
    auto* title = detailLabel(fenmarl::title(entry.component) + " " + entry.version, SheetTextLook::title3, row);
    layout->addWidget(title, 1);
    return row;
}

// Wraps the dependency list in a scroll area whose height is fixed once, from an assumed width, so
// resizing the pane doesn't change it.
QWidget* dependenciesView(const CatalogEntry& entry, QWidget* parent) {
    std::string text = "Reported dependencies · ";
    for (std::size_t index = 0; index < entry.dependencies.size(); ++index) {
        text += (index == 0 ? "" : ", ") + entry.dependencies[index];
    }
    // No parent yet: setWidget below hands the label to the scroll area, which then owns it.
    auto* label = detailLabel(text, SheetTextLook::captionSecondary, nullptr);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName("ReportedDependencies");
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    label->setAutoFillBackground(false);
    // As tall as the text up to the limit, scrolling beyond it.
    const int needed = label->heightForWidth(dependenciesWidth);
    // The size hint is a floor for the wrapped height, and the limit wins over both: a needed
    // height of 30 with a hint of 15 gives 30, while 120 with 15 gives 68.
    scroll->setFixedHeight(std::min(PackageDetails::dependenciesHeight, std::max(needed, label->sizeHint().height())));
    return scroll;
}

} // namespace

// Both values are moved into members first, so the body has to read entry_ and facts_; the
// parameters are left moved-from.
PackageDetails::PackageDetails(WorkspaceModel& model, CatalogEntry entry, PackageDetailFacts facts, QWidget* parent)
    : Panel(parent), entry_(std::move(entry)), facts_(std::move(facts)) {
    setObjectName("PackageDetails");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);

    stack->addWidget(titleRow(entry_, this));
    auto* name = detailLabel("homebrew/core/" + entry_.formula, SheetTextLook::captionCode, this);
    stack->addWidget(name);
    if (facts_.prefix) {
        auto* prefix = detailLabel("Prefix · " + *facts_.prefix, SheetTextLook::captionCode, this);
        // The captionCode look turns on mouse selection, so it is switched off again once the
        // label is built.
        prefix->setTextInteractionFlags(Qt::NoTextInteraction);
        stack->addWidget(prefix);
    }
    if (entry_.dataDirectory) {
        auto* data = detailLabel("Data directory · " + *entry_.dataDirectory, SheetTextLook::captionCode, this);
        data->setTextInteractionFlags(Qt::NoTextInteraction);
        stack->addWidget(data);
    }
    for (const DetailLine& line : implications(entry_, facts_)) {
        stack->addWidget(detailLabel(line.text, line.look, this));
    }
    if (!entry_.dependencies.empty()) {
        stack->addWidget(dependenciesView(entry_, this));
    }
    if (facts_.installed) {
        stack->addWidget(
            detailLabel("Already installed. View Updates for available changes.", SheetTextLook::caption, this));
    } else {
        // False asks for an install plan, not an upgrade; passing the pane's own spacing keeps the
        // gap inside the plan equal to the gaps between rows.
        stack->addWidget(new PackagePlan(model, entry_.formula, false, spacing, this));
    }
    stack->addStretch(1);
}

} // namespace fenmarl
