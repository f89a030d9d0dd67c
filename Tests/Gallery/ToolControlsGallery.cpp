/*
 * Builds the widgets for two gallery entries, each function returning a fresh captioned set. The
 * list at the end pairs entry names with those functions and passes hoverMarked for the port
 * fields alone.
 */
#include <QPushButton>

#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "Gallery/Gallery.hpp"

namespace fenmarl::gallery {
namespace {

std::unique_ptr<QWidget> pickers() {
    // Carries the same two flags as the plain runtimes picker, so the two captions differ by the
    // selected category.
    auto* unoffered = new ToolCategoryPicker(ToolCategory::webServers, false, true);
    return captioned({
        {"tools", new ToolCategoryPicker(ToolCategory::all, false, false)},
        {"services", new ToolCategoryPicker(ToolCategory::php, true, false)},
        {"runtimes", new ToolCategoryPicker(ToolCategory::developerTools, false, true)},
        {"runtimes, Web Servers selected", unoffered},
    });
}

std::unique_ptr<QWidget> portFields() {
    auto* hovered = new HTTPPortField("", 8080, "HTTP port");
    // Marks one button among three otherwise similar fields.
    hovered->menuButton()->setObjectName(QStringLiteral("hovered"));
    return captioned({
        {"empty, default 8080", new HTTPPortField("", 8080, "HTTP port")},
        {"typed 18080", new HTTPPortField("18080", 8080, "HTTP port")},
        {"menu hovered", hovered},
    });
}

} // namespace

std::vector<GalleryEntry> toolControlsGallery() {
    return {{"tool-category-pickers", pickers, {}}, {"port-fields", portFields, hoverMarked}};
}

} // namespace fenmarl::gallery
