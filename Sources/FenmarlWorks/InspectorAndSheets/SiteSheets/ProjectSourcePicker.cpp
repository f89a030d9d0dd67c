/*
 * Offers the project sources as segments and keeps the chosen one as an optional starter. Titles
 * and choices are both built from one list, so a segment's index is also its index in the choices.
 * Clicks and callers go through the same setter, which stores the value, relights the segments and
 * then signals.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSourcePicker.hpp"

namespace fenmarl {
namespace {

// "Existing Project" (no starter), then every starter in its declared order.
std::vector<std::optional<SiteStarter>> sourceChoices() {
    std::vector<std::optional<SiteStarter>> choices{std::nullopt};
    for (const SiteStarter starter : allSiteStarters()) {
        choices.push_back(starter);
    }
    return choices;
}

QStringList sourceTitles() {
    QStringList titles;
    for (const std::optional<SiteStarter>& choice : sourceChoices()) {
        titles.push_back(choice ? QString::fromStdString(title(*choice)) : QObject::tr("Existing Project"));
    }
    return titles;
}

} // namespace

ProjectSourcePicker::ProjectSourcePicker(QWidget* parent)
    : SegmentedControl(sourceTitles(), {.segmentHeight = 24, .fillWidth = true}, parent), choices_(sourceChoices()) {
    setObjectName("ProjectSource");
    setAccessibleName(tr("Project source"));
    connect(this, &SegmentedControl::segmentClicked, this,
            [this](int index) { setSelection(choices_[static_cast<std::size_t>(index)]); });
    // Nothing has been chosen yet, so this lights segment 0, "Existing Project".
    syncButtons();
}

void ProjectSourcePicker::setSelection(std::optional<SiteStarter> selection) {
    // Compared before the assignment; setting the current choice again relights its segment but
    // emits nothing.
    const bool changed = selection != selection_;
    selection_ = selection;
    syncButtons();
    if (changed) {
        emit selectionChanged();
    }
}

void ProjectSourcePicker::syncButtons() {
    int lit = -1;
    for (std::size_t index = 0; index < choices_.size(); ++index) {
        if (choices_[index] == selection_) {
            lit = static_cast<int>(index);
        }
    }
    setLit(lit);
}

} // namespace fenmarl
