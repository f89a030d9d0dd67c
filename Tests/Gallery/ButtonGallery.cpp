/*
 * Builds one picture of the button styles, with most rows showing the same label in four states
 * side by side. Pressed and disabled are set while a button is made, but a hover needs a live
 * widget, so button() only names such a button and hoverMarked() sends it an enter event once the
 * window is shown. Buttons start without a parent and gain one when a row's layout takes them.
 */
#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPushButton>

#include "FenmarlWorks/Widgets/ButtonRole.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "Gallery/Gallery.hpp"

namespace fenmarl::gallery {
namespace {

enum class State { normal, hovered, pressed, disabled };

QPushButton* button(const QString& text, const std::function<void(QPushButton&)>& style, State state,
                    ButtonRole role = ButtonRole::none) {
    auto* made = new QPushButton(text);
    style(*made);
    setButtonRole(*made, role);
    made->setEnabled(state != State::disabled);
    // Gives the pressed look without a mouse and without emitting pressed or clicked.
    made->setDown(state == State::pressed);
    if (state == State::hovered) {
        // This name is the only link to hoverMarked(), which searches for the same string;
        // changing one without the other leaves the button in its normal look.
        made->setObjectName(QStringLiteral("hovered"));
    }
    return made;
}

QWidget* row(std::initializer_list<QWidget*> widgets) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QWidget* widget : widgets) {
        // Adding a widget makes holder its parent, so deleting the row deletes its buttons.
        layout->addWidget(widget);
    }
    // Takes up the spare width, so the buttons stay together at the left.
    layout->addStretch();
    return holder;
}

QWidget* looks(const QString& text, const std::function<void(QPushButton&)>& style) {
    // The order has to match the states listed in the "prominent" caption, since the buttons carry
    // no state label of their own.
    return row({button(text, style, State::normal), button(text, style, State::hovered),
                button(text, style, State::pressed), button(text, style, State::disabled)});
}

const auto cardAction = [](QPushButton& made) { CardActionStyle::install(made); };

std::unique_ptr<QWidget> buttons() {
    return captioned({
        {"prominent (normal, hover, pressed, disabled)", looks("Install", appProminentStyle)},
        {"glass", looks("Review", appGlassStyle)},
        {"link", looks("Open in Browser", appLinkStyle)},
        {"card action", looks("Restart", cardAction)},
        {"card action, destructive",
         row({button("Remove", cardAction, State::normal, ButtonRole::destructive),
              button("Remove", cardAction, State::hovered, ButtonRole::destructive),
              button("Remove", cardAction, State::pressed, ButtonRole::destructive),
              button("Remove", cardAction, State::disabled, ButtonRole::destructive)})},
        {"card action, a one-letter label", row({button("x", cardAction, State::normal)})},
    });
}

} // namespace

// Lights the highlight of every widget named "hovered", as the pointer resting on it would.
void hoverMarked(QWidget& shown) {
    // The search is recursive, so the nesting of rows inside the captioned grid does not matter,
    // but it does not include the passed widget itself.
    for (QWidget* widget : shown.findChildren<QWidget*>(QStringLiteral("hovered"))) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
        // sendEvent delivers before it returns, so an event on the stack is enough; postEvent
        // would need one on the heap.
        QCoreApplication::sendEvent(widget, &enter);
    }
}

std::vector<GalleryEntry> buttonGallery() {
    return {{"buttons", buttons, hoverMarked}};
}

} // namespace fenmarl::gallery
