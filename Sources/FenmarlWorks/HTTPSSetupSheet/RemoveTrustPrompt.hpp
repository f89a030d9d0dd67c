#pragma once

class QWidget;

namespace fenmarl {

// Asks, in a window-modal box over `parent` titled "Remove This Site’s Certificate Trust?", whether
// to take the trust from a site's certificate; true only for its destructive "Remove Trust".
bool askToRemoveTrust(QWidget* parent);

} // namespace fenmarl
