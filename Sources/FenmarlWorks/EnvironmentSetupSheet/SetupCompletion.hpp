#pragma once

#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"

class QLabel;
class QVBoxLayout;

namespace fenmarl {

// The summary after a setup install: one checked line per verified installation ("formula
// version") and, when servers were among them, where each one starts.
class SetupCompletion : public QWidget {
    Q_OBJECT
public:
    explicit SetupCompletion(QWidget* parent = nullptr);

    void sync(const std::vector<Installation>& installed);

    QStringList lines() const;
    QLabel* servicesHint() const { return hint_; }

private:
    QVBoxLayout* lines_;
    std::vector<Installation> shown_;
    QLabel* hint_;
};

} // namespace fenmarl
