#pragma once

#include <map>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "FenmarlWorks/Widgets/ProductMark.hpp"

namespace fenmarl {

// The brand artwork of the bundle, read once at start-up and shared by every icon through the view
// environment. A missing folder, a missing file or one that is no image simply leaves its key out,
// and the icon draws its symbol instead; that is not an error.
class BrandArtwork {
public:
    // The fifteen keys in the order they are read: the raw value of every mark but percona, then
    // "percona-light" and "percona-dark" (never a plain "percona").
    static std::vector<std::string> keys();

    // Reads "<key>.png" for every key from `folder`.
    static BrandArtwork load(const QString& folder);

    // Contents/Resources/BrandIcons of the bundle whose Contents/MacOS holds the running executable.
    static QString bundleFolder(const QString& executableFolder);

    // The image for the mark: "percona-dark" or "percona-light" for percona by the scheme, the raw
    // value for any other mark whatever the scheme; null when it was not loaded.
    const QImage* source(ProductMark mark, bool dark) const;

private:
    std::map<std::string, QImage> images_;
};

} // namespace fenmarl
