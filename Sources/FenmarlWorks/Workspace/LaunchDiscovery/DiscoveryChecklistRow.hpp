#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "FenmarlCore/DiscoveryActivity.hpp"

class QLabel;

namespace fenmarl {

class ElidedLabel;
class SymbolView;

// One check of the launch checklist: its status symbol, its title, the location it shows (the last
// one still being checked, else the last reported) cut in the middle, and its state text: "Waiting",
// "Checking", "Checked" or "Skipped". Announced as one element.
class DiscoveryChecklistRow : public QWidget {
    Q_OBJECT
public:
    DiscoveryChecklistRow(DiscoveryCheck check, QString home, QWidget* parent = nullptr);

    // The item the row shows among the check's items, in report order.
    static std::optional<DiscoveryActivity> current(const std::vector<DiscoveryActivity>& locations);

    void sync(const std::vector<DiscoveryActivity>& locations);

    DiscoveryCheck check() const { return check_; }
    SymbolView* statusIcon() const { return icon_; }
    ElidedLabel* location() const { return location_; }
    QLabel* stateText() const { return state_; }

protected:
    // The state colours are resolved for the scheme: a new palette draws them again.
    void changeEvent(QEvent* event) override;

private:
    DiscoveryCheck check_;
    std::vector<DiscoveryActivity> locations_;
    QString home_;
    SymbolView* icon_;
    QLabel* title_;
    ElidedLabel* location_;
    QLabel* state_;
};

} // namespace fenmarl
