/*
 * Gives the area its own accessibility interface, which reads the area's flag again at each query
 * instead of caching it. The constructor registers a factory with Qt, Qt calls that factory when
 * it needs an interface, and the interface then answers from the flag or passes the query to
 * QAccessibleWidget. Changing the flag sends events, so clients know to ask again.
 */
#include "FenmarlWorks/Widgets/AccessibilityHiddenArea.hpp"

#include <mutex>

#include <QAccessibleWidget>

namespace fenmarl {
namespace {

class HiddenAreaInterface : public QAccessibleWidget {
public:
    explicit HiddenAreaInterface(AccessibilityHiddenArea* area) : QAccessibleWidget(area, QAccessible::Grouping) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (hidden()) {
            state.invisible = true;
        }
        return state;
    }
    int childCount() const override { return hidden() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        return hidden() ? nullptr : QAccessibleWidget::child(index);
    }
    // Minus one means "not a child", which has to agree with the zero child count given while
    // hidden.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return hidden() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        return hidden() ? nullptr : QAccessibleWidget::childAt(x, y);
    }

private:
    bool hidden() const { return static_cast<const AccessibilityHiddenArea*>(widget())->hiddenFromAccessibility(); }
};

// Qt offers the class name of an object and then those of its base classes. A null answer lets Qt
// go on to other factories, so other widgets keep their usual interfaces.
QAccessibleInterface* hiddenAreaFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(AccessibilityHiddenArea::staticMetaObject.className())) {
        if (auto* area = qobject_cast<AccessibilityHiddenArea*>(object)) {
            return new HiddenAreaInterface(area);
        }
    }
    return nullptr;
}

} // namespace

AccessibilityHiddenArea::AccessibilityHiddenArea(QWidget* parent) : QWidget(parent) {
    // Qt looks interfaces up through process-wide factories; ours is added once, by the first area.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(hiddenAreaFactory); });
}

void AccessibilityHiddenArea::setHiddenFromAccessibility(bool hidden) {
    if (hidden == hidden_) {
        return;
    }
    // The flag changes before the events go out, because a client may query the interface while it
    // handles them.
    hidden_ = hidden;
    // Tells assistive technology that this part of the tree changed shape.
    QAccessibleEvent shape(this, hidden ? QAccessible::ObjectHide : QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shape);
    QAccessibleEvent children(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&children);
}

} // namespace fenmarl
