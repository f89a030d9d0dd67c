#include "Gallery/Gallery.hpp"

namespace fenmarl::gallery {

// Add a component's group here (one line) to have it drawn in every appearance.
std::vector<GalleryEntry> galleryEntries() {
    std::vector<GalleryEntry> entries;
    for (auto group : {paletteGallery, iconGallery, buttonGallery, sharedViewsGallery, toolControlsGallery}) {
        for (GalleryEntry& entry : group()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace fenmarl::gallery
