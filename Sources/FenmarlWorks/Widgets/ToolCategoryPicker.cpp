/*
 * Offers tool categories as segments and keeps the chosen one. The two flags pick a variant, which
 * fixes the categories, their order and their titles. Clicks and callers both go through
 * setSelection, which updates the lit segment and then signals a real change.
 */
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"

namespace fenmarl {
namespace {

QString segmentTitle(ToolCategory category, ToolCategoryPickerVariant variant) {
    if (variant == ToolCategoryPickerVariant::services && category == ToolCategory::php) {
        return QStringLiteral("PHP-FPM");
    }
    return QString::fromStdString(title(category));
}

QStringList titlesOf(const std::vector<ToolCategorySegment>& segments) {
    QStringList titles;
    for (const ToolCategorySegment& segment : segments) {
        titles.push_back(segment.title);
    }
    return titles;
}

} // namespace

// The base class is built before the members, so its titles come from the arguments and not from
// variant_ or segments_. Both lists come from segments() with the same variant, so a clicked index
// matches segments_. variant_ is declared before segments_, which reads it.
ToolCategoryPicker::ToolCategoryPicker(ToolCategory selection, bool services, bool runtimes, QWidget* parent)
    : SegmentedControl(titlesOf(segments(variant(services, runtimes))), {}, parent),
      variant_(variant(services, runtimes)), selection_(selection), segments_(segments(variant_)) {
    setAccessibleName(label(variant_));
    connect(this, &SegmentedControl::segmentClicked, this, [this](int index) {
        setSelection(segments_[static_cast<std::size_t>(index)].category);
    });
    // Lights the initial selection without emitting selectionChanged.
    syncButtons();
}

ToolCategoryPickerVariant ToolCategoryPicker::variant(bool services, bool runtimes) {
    if (runtimes) {
        return ToolCategoryPickerVariant::runtimes;
    }
    return services ? ToolCategoryPickerVariant::services : ToolCategoryPickerVariant::tools;
}

std::vector<ToolCategorySegment> ToolCategoryPicker::segments(ToolCategoryPickerVariant variant) {
    std::vector<ToolCategory> categories;
    switch (variant) {
    case ToolCategoryPickerVariant::runtimes:
        categories = {ToolCategory::all, ToolCategory::php, ToolCategory::developerTools, ToolCategory::databases};
        break;
    case ToolCategoryPickerVariant::services:
        categories = {ToolCategory::all, ToolCategory::webServers, ToolCategory::php, ToolCategory::databases};
        break;
    case ToolCategoryPickerVariant::tools:
        categories = allToolCategories();
        break;
    }
    std::vector<ToolCategorySegment> result;
    for (const ToolCategory category : categories) {
        result.push_back({category, segmentTitle(category, variant)});
    }
    return result;
}

QString ToolCategoryPicker::label(ToolCategoryPickerVariant variant) {
    switch (variant) {
    case ToolCategoryPickerVariant::runtimes:
        return tr("Runtime category");
    case ToolCategoryPickerVariant::services:
        return tr("Service category");
    case ToolCategoryPickerVariant::tools:
        break;
    }
    return tr("Tool category");
}

void ToolCategoryPicker::setSelection(ToolCategory selection) {
    // An unchanged selection still relights its segment, as after a click on the one already
    // chosen, but emits nothing.
    if (selection == selection_) {
        syncButtons();
        return;
    }
    selection_ = selection;
    syncButtons();
    emit selectionChanged();
}

void ToolCategoryPicker::syncButtons() {
    // Stays -1 when the variant lacks the selected category, such as webServers in the runtimes
    // variant, so no segment is lit.
    int lit = -1;
    for (std::size_t index = 0; index < segments_.size(); ++index) {
        if (segments_[index].category == selection_) {
            lit = static_cast<int>(index);
        }
    }
    setLit(lit);
}

} // namespace fenmarl
