/*
 * Loads the brand images by key and looks them up by mark. Loading and lookup must build the same
 * keys, as a key that differs just yields null.
 */
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"

#include <QDir>

namespace fenmarl {

std::vector<std::string> BrandArtwork::keys() {
    std::vector<std::string> keys;
    for (const ProductMark mark : allProductMarks()) {
        if (mark != ProductMark::percona) {
            keys.push_back(rawValue(mark));
        }
    }
    keys.emplace_back("percona-light");
    keys.emplace_back("percona-dark");
    return keys;
}

BrandArtwork BrandArtwork::load(const QString& folder) {
    BrandArtwork artwork;
    const QDir directory(folder);
    for (const std::string& key : keys()) {
        const QString path = directory.filePath(QString::fromStdString(key) + QStringLiteral(".png"));
        QImage image;
        if (image.load(path, "PNG")) {
            artwork.images_.emplace(key, std::move(image));
        }
    }
    return artwork;
}

// The path is resolved as text, without touching the disk: "/X.app/Contents/MacOS" becomes
// "/X.app/Contents/Resources/BrandIcons".
QString BrandArtwork::bundleFolder(const QString& executableFolder) {
    return QDir::cleanPath(executableFolder + QStringLiteral("/../Resources/BrandIcons"));
}

// The pointer refers into this object's map, so it must not outlive the artwork.
const QImage* BrandArtwork::source(ProductMark mark, bool dark) const {
    std::string key = rawValue(mark);
    if (mark == ProductMark::percona) {
        key = dark ? "percona-dark" : "percona-light";
    }
    const auto found = images_.find(key);
    return found == images_.end() ? nullptr : &found->second;
}

} // namespace fenmarl
