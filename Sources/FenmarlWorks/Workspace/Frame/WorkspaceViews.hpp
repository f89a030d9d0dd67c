#pragma once

#include <functional>
#include <map>

#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Workspace/Frame/SheetKind.hpp"

class QDialog;
class QLineEdit;
class QWidget;

namespace fenmarl {

class WorkspaceModel;
class WorkspaceViewState;

// The views the workspace frame hosts, each built by one function, so the frame knows no page or
// sheet class and a test can hand in its own. `standardWorkspaceViews()` (WorkspaceViews.cpp) is the
// one place that says which real view goes in which slot.
struct WorkspaceViews {
    // The page of one section; built the first time the section is shown, then kept.
    std::function<QWidget*(Section, WorkspaceModel&, WorkspaceViewState&)> page;
    // The toolbar's search field: a line edit bound to `search` that takes the focus on each
    // `searchFocusRequest`.
    std::function<QLineEdit*(WorkspaceModel&)> searchField;
    // The results below the "Search Results" heading; built on the first search.
    std::function<QWidget*(WorkspaceModel&)> searchResults;
    // The inspector column.
    std::function<QWidget*(WorkspaceModel&)> inspector;
    // The layer over the whole window (its parent) while the launch discovery runs: it covers the
    // parent, takes every click while the discovery runs and lets them through once it ended.
    std::function<QWidget*(WorkspaceModel&, QWidget* parent)> launchOverlay;
    // One builder per sheet: the model, the value held when the sheet opens, and the window it is
    // modal to. The frame opens it, writes its property back when it finishes and closes it when the
    // model clears the property.
    std::map<SheetKind, std::function<QDialog*(WorkspaceModel&, const SheetSubject&, QWidget*)>> sheets;
};

WorkspaceViews standardWorkspaceViews();

} // namespace fenmarl
