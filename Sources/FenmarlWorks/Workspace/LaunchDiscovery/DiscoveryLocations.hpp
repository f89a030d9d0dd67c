#pragma once

#include <map>
#include <vector>

#include <QWidget>

#include "FenmarlCore/DiscoveryActivity.hpp"

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace fenmarl {

// The "Show all locations" group under the checklist: collapsed at first, disabled while nothing
// but skipped items was reported; expanded, a 105-high scrolling list of every location examined
// (skipped ones left out) under the title of its check. Labels are kept by identity, so a text
// the user selected survives new reports.
class DiscoveryLocations : public QWidget {
    Q_OBJECT
public:
    static constexpr int listHeight = 105;

    DiscoveryLocations(QString home, QWidget* parent = nullptr);

    void sync(const std::vector<DiscoveryActivity>& activity);

    QToolButton* disclosure() const { return disclosure_; }
    QScrollArea* list() const { return list_; }
    // The texts of the list, headings included, in order.
    QStringList entries() const;

private:
    void setExpanded(bool expanded);
    QLabel* heading(DiscoveryCheck check);
    QLabel* location(const DiscoveryActivity& item);

    QString home_;
    QToolButton* disclosure_;
    QScrollArea* list_;
    QWidget* content_;
    QVBoxLayout* rows_;
    std::map<DiscoveryCheck, QLabel*> headings_;
    std::map<DiscoveryActivity::ID, QLabel*> locations_;
};

} // namespace fenmarl
