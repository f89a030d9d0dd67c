#pragma once

#include <string>

#include "FenmarlWorks/Widgets/Panel.hpp"

class QAction;
class QLabel;
class QMenu;

namespace fenmarl {

class SymbolButton;
class WorkspaceModel;

// One file or folder path on the card surface: the path in a monospaced caption (two lines at most,
// cut in the middle, the whole path as its tooltip), a copy button, and a menu that reveals the item
// in the file viewer (only while something exists at the path, checked each time the menu opens)
// and, with `allowOpen`, opens it with its default application. Both go through the model's
// desktop handlers; the row starts no operation.
class PathRow : public Panel {
    Q_OBJECT
public:
    PathRow(std::string path, WorkspaceModel& model, bool allowOpen, QWidget* parent = nullptr);

    const std::string& path() const { return path_; }
    QLabel* pathText() const { return text_; }
    SymbolButton* copyButton() const { return copy_; }
    QMenu* actionsMenu() const { return menu_; }
    QAction* revealAction() const { return reveal_; }
    // Null without `allowOpen`.
    QAction* openAction() const { return open_; }

    // Re-reads whether an item exists at the path.
    void refreshReveal();

private:
    std::string path_;
    WorkspaceModel& model_;
    QLabel* text_;
    SymbolButton* copy_;
    QMenu* menu_;
    QAction* reveal_;
    QAction* open_ = nullptr;
};

} // namespace fenmarl
