#pragma once

#include <QWidget>

namespace fenmarl {

// A plain container that can take itself and everything inside it out of the accessibility tree:
// while hidden, assistive technology finds it invisible and without children, so nothing behind a
// covering layer can be read or reached.
class AccessibilityHiddenArea : public QWidget {
    Q_OBJECT
public:
    explicit AccessibilityHiddenArea(QWidget* parent = nullptr);

    bool hiddenFromAccessibility() const { return hidden_; }
    void setHiddenFromAccessibility(bool hidden);

private:
    bool hidden_ = false;
};

} // namespace fenmarl
