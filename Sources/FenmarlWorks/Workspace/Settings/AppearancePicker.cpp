/*
 * Builds one segment for each appearance preference and translates between segment positions and
 * preferences. Titles, clicks and the lit segment all go through the order of
 * allAppearancePreferences(), so an index means the same in each. A click only emits chosen; the
 * lit segment moves when setSelection is called with another preference.
 */
#include "FenmarlWorks/Workspace/Settings/AppearancePicker.hpp"

#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {
namespace {

constexpr int segmentHeight = 22;

// "System", "Light" or "Dark": the raw value with its first letter in upper case.
QString segmentTitle(AppearancePreference appearance) {
    QString text = QString::fromStdString(rawValue(appearance));
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

QStringList segmentTitles() {
    QStringList titles;
    for (const AppearancePreference appearance : allAppearancePreferences()) {
        titles.push_back(segmentTitle(appearance));
    }
    return titles;
}

} // namespace

AppearancePicker::AppearancePicker(QWidget* parent)
    : SegmentedControl(segmentTitles(), {.segmentHeight = segmentHeight, .fillWidth = true}, parent) {
    setObjectName(QStringLiteral("AppearancePicker"));
    setAccessibleName(QStringLiteral("Appearance"));
    setFixedSize(pickerWidth, segmentHeight);
    connect(this, &SegmentedControl::segmentClicked, this, [this](int index) {
        // Lit by the stored setting only, not by the click itself.
        setSelection(selection_);
        emit chosen(allAppearancePreferences()[static_cast<std::size_t>(index)]);
    });
    // Lights the starting preference, which the member's initial value alone does not do.
    setSelection(AppearancePreference::system);
}

void AppearancePicker::setSelection(AppearancePreference selection) {
    selection_ = selection;
    const std::vector<AppearancePreference> all = allAppearancePreferences();
    // Stays -1, which is no segment's index, when the list does not hold the selection.
    int lit = -1;
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (all[index] == selection) {
            lit = static_cast<int>(index);
        }
    }
    setLit(lit);
}

} // namespace fenmarl
