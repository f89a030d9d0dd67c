#pragma once

#include "FenmarlWorks/Widgets/EmptyPanel.hpp"

class QPushButton;

namespace fenmarl {

// The install sheet's panel for an empty catalog, with the way out that fits: "Settings" when
// browsing from the window; for a missing package "Reload Catalog" when a native Homebrew exists,
// else the "Homebrew Setup" link.
class CatalogUnavailable : public EmptyPanel {
    Q_OBJECT
public:
    CatalogUnavailable(bool prerequisite, QWidget* parent = nullptr);

    // The detail waits for a discovery that runs; Reload Catalog waits while the model is busy.
    void sync(bool scanning, bool nativeHomebrew, bool busy);

signals:
    void settingsChosen();
    void reloadChosen();
    void homebrewSetupChosen();

private:
    // The panel around `actions`, the row that the buttons join.
    CatalogUnavailable(bool prerequisite, QWidget* actions, QWidget* parent);

    QPushButton* settings_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* homebrewSetup_ = nullptr;
};

} // namespace fenmarl
