#pragma once

class QAbstractButton;

namespace fenmarl {

// The role a view gives a button; the card action look draws a destructive one in the danger
// colour and treats every other role like none.
enum class ButtonRole { none, cancel, destructive };

// The role rides on the button itself, so a style drawing it needs nothing else.
void setButtonRole(QAbstractButton& button, ButtonRole role);
ButtonRole buttonRole(const QAbstractButton& button);

} // namespace fenmarl
