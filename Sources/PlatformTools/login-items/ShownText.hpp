#pragma once

#include <QString>

#include <string>

namespace fenmarl {

// What a registration's value looks like in the window: as it is, but for every character that
// shows nothing of itself or changes how the text around it reads (controls, line and paragraph
// separators, and format characters such as the bidirectional overrides, isolates and marks and
// zero-width characters), which is written as "\uXXXX". So a value can neither reverse the text
// it sits in nor hide or fake a line.
QString shownText(const std::string& value);

} // namespace fenmarl
