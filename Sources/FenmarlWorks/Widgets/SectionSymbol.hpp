#pragma once

#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"

namespace fenmarl {

// The symbol that labels a page, in the sidebar and among the search results.
constexpr SymbolName sectionSymbol(Section section) {
    switch (section) {
    case Section::overview:
        return "house";
    case Section::services:
        return "gearshape.2";
    case Section::runtimes:
        return "square.stack.3d.up";
    case Section::sites:
        return "macwindow";
    case Section::updates:
        return "arrow.clockwise";
    case Section::logs:
        return "list.bullet.rectangle";
    case Section::settings:
        return "gearshape";
    }
    return "house";
}

} // namespace fenmarl
