/*
 * A clickable container with no drawing of its own, together with the accessibility interface that
 * exposes it as a button with a value. The button stores the value and announces changes;
 * assistive tools read it back through the interface, which Qt obtains from the installed factory.
 */
#include "FenmarlWorks/Workspace/Sites/OverviewButton.hpp"

#include <mutex>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLayout>

#include "FenmarlWorks/Widgets/HoverFeedback.hpp"

namespace fenmarl {
namespace {

class AccessibleOverviewButton : public QAccessibleWidget {
public:
    explicit AccessibleOverviewButton(OverviewButton* button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return static_cast<const OverviewButton*>(widget())->accessibleValue();
        }
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            static_cast<OverviewButton*>(widget())->click();
        }
    }
};

QAccessibleInterface* overviewButtonFactory(const QString& className, QObject* object) {
    // Returning null for other classes lets Qt go on to its remaining factories.
    if (className == QLatin1String(OverviewButton::staticMetaObject.className())) {
        if (auto* button = qobject_cast<OverviewButton*>(object)) {
            return new AccessibleOverviewButton(button);
        }
    }
    return nullptr;
}

} // namespace

OverviewButton::OverviewButton(QWidget* parent) : QAbstractButton(parent) {
    // Qt looks interfaces up through process-wide factories; ours is added once, by the first button.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(overviewButtonFactory); });
    setFocusPolicy(Qt::TabFocus);
    hoverFeedback(*this, 7.0);
}

void OverviewButton::setAccessibleValue(const QString& value) {
    // An unchanged value sends no event, so repeated syncs do not make a screen reader repeat it.
    // The new value is stored before the event goes out, so a tool that asks in response gets the
    // current one.
    if (value == value_) {
        return;
    }
    value_ = value;
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
}

// The size follows the content's layout, with the base class as the fallback until a layout is
// set.
QSize OverviewButton::sizeHint() const {
    return layout() != nullptr ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QSize OverviewButton::minimumSizeHint() const {
    return layout() != nullptr ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

// QAbstractButton leaves this method pure virtual, so the class needs an override even though
// there is nothing to paint.
void OverviewButton::paintEvent(QPaintEvent*) {
    // Plain: the content draws itself and the hover highlight draws over it.
}

} // namespace fenmarl
