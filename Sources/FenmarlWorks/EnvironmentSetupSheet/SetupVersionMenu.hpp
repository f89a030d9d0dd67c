#pragma once

#include <string>
#include <vector>

#include <QPushButton>

#include "FenmarlCore/Models/Component.hpp"

class QMenu;

namespace fenmarl {

// The version menu of one tool's row: 238 wide, its title at the leading edge, one entry per
// catalog version (the chosen one checked while the tool is ticked), under a thin blue border that
// goes clear while the sheet is busy. Choosing an entry reports its formula.
class SetupVersionMenu : public QPushButton {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 238;

    struct Item {
        std::string formula;
        std::string title;
        bool operator==(const Item&) const = default;
    };

    SetupVersionMenu(Component component, QWidget* parent = nullptr);

    // The entries in version order, the title shown, and the entry checked (none: nothing checked).
    void sync(const std::vector<Item>& items, const std::string& title, const std::string& checkedFormula,
              bool bordered);

    QMenu* entries() const { return menu_; }

signals:
    void chosen(const std::string& formula);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMenu* menu_;
    std::vector<Item> items_;
    bool bordered_ = true;
};

} // namespace fenmarl
