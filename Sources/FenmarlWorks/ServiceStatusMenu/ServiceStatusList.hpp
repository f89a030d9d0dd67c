#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace fenmarl {

class ServiceStatusRow;

// The service list of the status panel: one line when there is no service ("Checking local
// services…" while a refresh runs, else "No monitored services found"), the rows for one to six
// services, and the rows in a scroll area 215 high for seven or more. Rows are kept by installation
// id, so a refresh updates them in place.
class ServiceStatusList : public QWidget {
    Q_OBJECT
public:
    static constexpr int scrollingFrom = 7;
    static constexpr int scrollHeight = 215;

    explicit ServiceStatusList(QWidget* parent = nullptr);

    void sync(const std::vector<Installation>& services, bool scanning);

    // The rows in list order.
    std::vector<ServiceStatusRow*> rows() const;
    const QLabel& emptyLine() const { return *empty_; }
    const QScrollArea& scrollArea() const { return *scroll_; }
    // Whether the rows sit in a scroll area of their own height (false) or of 215 with its bar.
    bool scrolls() const { return scrolls_; }

private:
    void syncRows(const std::vector<Installation>& services);
    void syncScrolling(std::size_t count);

    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, ServiceStatusRow*> rowsByID_;
    std::vector<std::string> order_;
    bool scrolls_ = false;
};

} // namespace fenmarl
