/*
 * Makes Qt report a HeadingLabel with the heading role, through an interface created by a factory
 * that the first label installs. The drawing stays that of QLabel.
 */
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"

#include <mutex>

#include <QAccessibleWidget>

namespace fenmarl {
namespace {

class AccessibleHeadingInterface : public QAccessibleWidget {
public:
    explicit AccessibleHeadingInterface(HeadingLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text kind) const override {
        // An explicit accessible name wins over the shown text. Descriptions and other kinds of
        // text come from the base class.
        if (kind == QAccessible::Name) {
            const auto* label = static_cast<const QLabel*>(widget());
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* headingFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(HeadingLabel::staticMetaObject.className())) {
        if (auto* label = qobject_cast<HeadingLabel*>(object)) {
            return new AccessibleHeadingInterface(label);
        }
    }
    return nullptr;
}

} // namespace

HeadingLabel::HeadingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Qt looks interfaces up through process-wide factories; ours is added once, by the first heading.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(headingFactory); });
    // Plain text keeps markup characters literal, so a title such as "a <b> c" is drawn and
    // announced alike.
    setTextFormat(Qt::PlainText);
}

} // namespace fenmarl
