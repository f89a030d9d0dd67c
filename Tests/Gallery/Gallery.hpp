#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

namespace fenmarl::gallery {

// One picture of the gallery: a component (or a group of its variants) built fresh for every
// appearance. `afterShown` runs once the window is laid out and shown, for states such as a hover
// that need a live widget; the picture is taken after it.
struct GalleryEntry {
    std::string name;
    std::function<std::unique_ptr<QWidget>()> make;
    std::function<void(QWidget&)> afterShown;
};

// The registration list: every group of entries the gallery draws, in order.
std::vector<GalleryEntry> galleryEntries();

// The groups, one function per component file of the widgets library.
std::vector<GalleryEntry> paletteGallery();
std::vector<GalleryEntry> iconGallery();
std::vector<GalleryEntry> buttonGallery();
std::vector<GalleryEntry> sharedViewsGallery();
std::vector<GalleryEntry> toolControlsGallery();

// Lights the hover highlight of every widget named "hovered" (an afterShown step).
void hoverMarked(QWidget& shown);

// A caption-and-content column, the usual frame of a gallery picture.
std::unique_ptr<QWidget> captioned(const std::vector<std::pair<std::string, QWidget*>>& rows);

} // namespace fenmarl::gallery
