#pragma once

class QWidget;

namespace fenmarl {

struct Installation;

// The inspector's title block: the tool's icon on a faint link-coloured tile, the name line
// ("PHP-FPM 8.4.1", a heading, two lines at most) and the status pill of its service.
QWidget* inspectorTitleBlock(const Installation& installation);

} // namespace fenmarl
