#pragma once

#include <string>

namespace fenmarl {

// The desktop's answers to "show me this file": both return at once and report nothing, as the views
// that ask expect no answer.

// Shows the item selected in the desktop's file viewer (the FileManager1 interface on the session
// bus); where no file viewer answers it, opens the folder that holds the item instead.
void revealInFileViewer(const std::string& path);
// Opens the item with its default application; a folder opens in the file viewer.
void openWithDefaultApplication(const std::string& path);

} // namespace fenmarl
