#pragma once

#include <QLineEdit>

#include "FenmarlCore/Models/Uuid.hpp"

namespace fenmarl {

class WorkspaceModel;

// The toolbar's search field, bound both ways to the model's `search`: every keystroke, paste or
// click of the clear button writes exactly the field's text, and a text changed elsewhere shows
// here. Escape empties it and gives up the keyboard focus; each new focus request of the model
// focuses it once (the request current when the field is made does not).
class WorkspaceSearchField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr const char* placeholder = "Search tools and sites";

    explicit WorkspaceSearchField(WorkspaceModel& model, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showSearch();
    void followFocusRequest();

    WorkspaceModel& model_;
    Uuid focusRequest_;
};

} // namespace fenmarl
