// The two interface settings, written straight to the preferences file without an operation.

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

void WorkspaceModel::setInspector(bool value) {
    publish(inspector_, value, &WorkspaceModel::inspectorChanged);
    if (stateIssue_ || value == preferences_.showInspector) {
        return;
    }
    Preferences changed = preferences_;
    changed.showInspector = value;
    try {
        // Over a fresh read of the file, so a site another running copy registered meanwhile survives.
        preferences_ = services_.store.savePlainSettings(changed);
        emit preferencesChanged();
    } catch (const std::exception& error) {
        // The column stays as chosen; only the stored preference is left behind.
        record(error.what());
    }
}

void WorkspaceModel::setAppearance(AppearancePreference appearance) {
    if (operation_ || scanning_ || stateIssue_) {
        return;
    }
    if (preferences_.appearance.value_or(AppearancePreference::system) == appearance) {
        return;
    }
    Preferences changed = preferences_;
    // The system choice is stored as no choice at all.
    changed.appearance =
        appearance == AppearancePreference::system ? std::nullopt : std::optional<AppearancePreference>(appearance);
    try {
        preferences_ = services_.store.savePlainSettings(changed);
        emit preferencesChanged();
    } catch (const std::exception& error) {
        const std::string text = Redaction::clean(error.what());
        publish(operationFailed_, true, &WorkspaceModel::operationFailedChanged);
        publish(status_, text, &WorkspaceModel::statusChanged);
        record(text);
    }
}

} // namespace fenmarl
