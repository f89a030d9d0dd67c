// Writes a PNG of every registered component in light, dark and increased contrast (light and
// dark), for people to look at: widget-gallery OUTPUT-FOLDER. Test tooling, not a feature.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "Gallery/Gallery.hpp"

namespace {

using namespace fenmarl;

// One look in which each entry is drawn. The name becomes part of the file name, so it has to be
// unique or a later picture overwrites an earlier one.
struct Appearance {
    const char* name;
    ColorScheme scheme;
    ColorSchemeContrast contrast;
};

constexpr Appearance appearances[] = {
    {"light", ColorScheme::light, ColorSchemeContrast::standard},
    {"dark", ColorScheme::dark, ColorSchemeContrast::standard},
    {"light-contrast", ColorScheme::light, ColorSchemeContrast::increased},
    {"dark-contrast", ColorScheme::dark, ColorSchemeContrast::increased},
};

// Builds the entry in a window of its own, so no widget state carries over between appearances.
// Returns false only when the picture can't be saved.
bool draw(const gallery::GalleryEntry& entry, const Appearance& appearance,
          const std::shared_ptr<const BrandArtwork>& artwork, const QDir& folder) {
    QWidget window;
    window.setPalette(schemePalette(appearance.scheme));
    window.setAutoFillBackground(true);
    // Set before the component joins the window, so contrast and artwork are in place by the first
    // paint.
    setViewEnvironment(window, {.contrast = appearance.contrast, .reduceMotion = true, .brandArtwork = artwork});
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    std::unique_ptr<QWidget> component = entry.make();
    // Ownership moves from the unique_ptr to the window, which becomes the parent through the
    // layout and deletes the component when draw() returns. Keeping both owners would delete it
    // twice.
    QWidget* shown = component.release();
    layout->addWidget(shown);
    window.adjustSize();
    window.show();
    // Lets the pending show, layout and paint events run, so that afterShown meets a laid-out
    // widget. The second call below does the same for whatever that step queued.
    QApplication::processEvents();
    if (entry.afterShown) {
        entry.afterShown(*shown);
        QApplication::processEvents();
    }
    // The entry "buttons" in the "dark" appearance becomes buttons-dark.png.
    const QString path = folder.filePath(QString::fromStdString(entry.name) + QLatin1Char('-') +
                                         QLatin1String(appearance.name) + QStringLiteral(".png"));
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "Could not write %s.\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin while it is constructed. A
    // value already set wins, so the gallery can still be run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // Checked after QApplication is constructed, because that removes Qt's own options from argc
    // and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: widget-gallery OUTPUT-FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Also succeeds when the folder already exists, so a rerun overwrites its earlier pictures.
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "Could not create %s.\n", argv[1]);
        return 1;
    }
    // Loaded once and shared by every window, as the artwork is the same in all appearances.
    const auto artwork =
        std::make_shared<const BrandArtwork>(BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR)));
    int written = 0;
    for (const gallery::GalleryEntry& entry : gallery::galleryEntries()) {
        for (const Appearance& appearance : appearances) {
            // The first failed write ends the run, leaving the pictures already saved in the
            // folder.
            if (!draw(entry, appearance, artwork, folder)) {
                return 1;
            }
            ++written;
        }
    }
    std::printf("Wrote %d gallery pictures to %s\n", written, qPrintable(folder.absolutePath()));
    return 0;
}
