/*
 * Checks which brand artwork a product mark resolves to and what the icon widgets paint from it.
 * Most tests write small single-colour PNGs into a temporary folder, load that folder as artwork,
 * then either query the lookup directly or hand the artwork to a window's view environment and
 * read pixels back from the icons inside it. One test runs on the icon folder named at build time
 * instead. Light or dark reaches the lookup as a flag, but reaches the widgets through the
 * window's palette.
 */
#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/ProductIcon.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;

// A fully opaque square: every pixel of an icon drawn from it takes the tint (or its own colour).
void writeSquare(const TemporaryDirectory& folder, const std::string& key, QColor color = Qt::black) {
    // The assertion below needs a void function, and its failure leaves only this helper: the
    // calling test runs on without the file.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(folder / (key + ".png")), "PNG"));
}

std::shared_ptr<const BrandArtwork> artworkOf(const TemporaryDirectory& folder) {
    return std::make_shared<const BrandArtwork>(BrandArtwork::load(QString::fromStdString(folder.path())));
}

// Grabbing renders the widget without showing it. The middle is taken from the grabbed image's own
// size, so a scaled display does not shift it. The mask drops the alpha byte, which lets callers
// compare with plain values such as 0x112233.
QRgb centre(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
}

TEST(ProductMarkUITests, RawValuesAreExactAndEveryToolKindHasItsMark) {
    EXPECT_EQ(allProductMarks().size(), 14U);
    EXPECT_EQ(productMarkFromRawValue("PHP"), std::nullopt);
    // The scheme suffix belongs to the artwork's file key and is no part of a mark's raw value.
    EXPECT_EQ(productMarkFromRawValue("percona-dark"), std::nullopt);
    EXPECT_EQ(productMarkFromRawValue("sqlite"), ProductMark::sqlite);
    for (const ProductMark mark : allProductMarks()) {
        EXPECT_EQ(productMarkFromRawValue(rawValue(mark)), mark);
    }
    // Components and marks are tied together only by equal raw values, so a new component without
    // a mark of the same raw value fails here.
    for (const Component component : allComponents()) {
        const auto mark = productMarkFromRawValue(rawValue(component));
        ASSERT_TRUE(mark.has_value()) << rawValue(component);
        EXPECT_EQ(rawValue(*mark), rawValue(component));
    }
    EXPECT_EQ(tint(ProductMark::wordpress, false), QColor::fromRgbF(0.12F, 0.41F, 0.57F));
    EXPECT_EQ(tint(ProductMark::composer, true), QColor::fromRgbF(0.98F, 0.62F, 0.45F));
    EXPECT_EQ(tint(ProductMark::percona, false),
              schemePalette(ColorScheme::light).color(QPalette::Active, QPalette::PlaceholderText));
}

// Percona looks up only the file of the scheme; a plain "percona.png" is never read; a file that is
// no image and a missing folder leave their keys out without complaint.
TEST(ProductIconUITests, ArtworkLookupByKeyAndScheme) {
    TemporaryDirectory folder;
    writeSquare(folder, "percona-light");
    writeSquare(folder, "percona");
    writeSquare(folder, "nginx");
    // The key has a file, but its content cannot be decoded; the lookup must then give null just
    // as for mysql, which has no file at all.
    testing::writeFile(folder / "php.png", "not an image");
    const BrandArtwork artwork = BrandArtwork::load(QString::fromStdString(folder.path()));
    EXPECT_NE(artwork.source(ProductMark::percona, false), nullptr);
    EXPECT_EQ(artwork.source(ProductMark::percona, true), nullptr);
    EXPECT_NE(artwork.source(ProductMark::nginx, true), nullptr);
    EXPECT_NE(artwork.source(ProductMark::nginx, false), nullptr);
    EXPECT_EQ(artwork.source(ProductMark::php, false), nullptr);
    EXPECT_EQ(artwork.source(ProductMark::mysql, false), nullptr);

    const BrandArtwork none = BrandArtwork::load(QString::fromStdString(folder / "missing"));
    for (const ProductMark mark : allProductMarks()) {
        EXPECT_EQ(none.source(mark, false), nullptr);
        EXPECT_EQ(none.source(mark, true), nullptr);
    }
    EXPECT_EQ(BrandArtwork::bundleFolder("/x/Kestrow.app/Contents/MacOS"),
              QStringLiteral("/x/Kestrow.app/Contents/Resources/BrandIcons"));
}

// The marks the build draws into the bundle: all fifteen load, the template ones are alpha masks
// (a badge with the letters cut out), the percona pair differ between light and dark.
TEST(ProductIconUITests, TheBundleCarriesEveryMarkAsAnAlphaMask) {
    const BrandArtwork artwork = BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR));
    for (const ProductMark mark : allProductMarks()) {
        // Fourteen marks yield fifteen distinct files because percona alone has one for each
        // scheme.
        for (const bool dark : {false, true}) {
            const QImage* image = artwork.source(mark, dark);
            ASSERT_NE(image, nullptr) << rawValue(mark) << " dark " << dark;
            ASSERT_TRUE(image->hasAlphaChannel()) << rawValue(mark);
            int clear = 0;
            int opaque = 0;
            for (int y = 0; y < image->height(); ++y) {
                for (int x = 0; x < image->width(); ++x) {
                    const int alpha = qAlpha(image->pixel(x, y));
                    // Partly transparent edge pixels count neither as clear nor as opaque.
                    clear += alpha == 0 ? 1 : 0;
                    opaque += alpha == 255 ? 1 : 0;
                }
            }
            EXPECT_GT(clear, 0) << rawValue(mark);
            // More than a quarter must be solid: a 32 by 32 image would need over 256 opaque
            // pixels of its 1024.
            EXPECT_GT(opaque, image->width() * image->height() / 4) << rawValue(mark);
        }
    }
    // Dereferenced so that the pictures' contents are compared; two different pointers alone would
    // prove nothing.
    EXPECT_NE(*artwork.source(ProductMark::percona, false), *artwork.source(ProductMark::percona, true));
}

// A template mark takes its tint and follows the window from light to dark; percona draws its own
// colours and swaps files with the scheme; a mark without artwork falls back to its symbol.
TEST(ProductIconUITests, DrawsTintedArtworkOrTheSymbolAndFollowsTheScheme) {
    TemporaryDirectory folder;
    writeSquare(folder, "nginx");
    writeSquare(folder, "percona-light", QColor(0x11, 0x22, 0x33));
    writeSquare(folder, "percona-dark", QColor(0x44, 0x55, 0x66));
    // Declared before its icons so that it is destroyed after them. They are its children but live
    // on the stack, and a parent destroyed first would try to delete them.
    QWidget window;
    setViewEnvironment(window, {.brandArtwork = artworkOf(folder)});
    window.setPalette(schemePalette(ColorScheme::light));
    ProductIcon nginx(ProductMark::nginx, "server.rack", 20, &window);
    ProductIcon percona(ProductMark::percona, "cylinder", 20, &window);
    ComponentIcon mysql(Component::mysql, 20, &window);
    EXPECT_EQ(nginx.size(), QSize(20, 20));

    // The file is black, so finding the tint here shows that only the shape of a template mark is
    // used.
    EXPECT_EQ(centre(nginx), tint(ProductMark::nginx, false).rgb() & 0xFFFFFF);
    EXPECT_EQ(centre(percona), 0x112233U);
    EXPECT_FALSE(mysql.drawsArtwork());
    EXPECT_EQ(mysql.mark(), ProductMark::mysql);
    EXPECT_EQ(mysql.systemImage().name(), "cylinder");

    // Only the window's palette changes; the same icons must pick up the new scheme from their
    // parent without being rebuilt.
    window.setPalette(schemePalette(ColorScheme::dark));
    EXPECT_EQ(centre(nginx), tint(ProductMark::nginx, true).rgb() & 0xFFFFFF);
    EXPECT_EQ(centre(percona), 0x445566U);
}

// The light file must not stand in for the missing dark one, and the choice is made again when the
// scheme changes.
TEST(ProductIconUITests, PerconaInTheDarkWithoutItsDarkFileDrawsTheSymbol) {
    TemporaryDirectory folder;
    writeSquare(folder, "percona-light", Qt::red);
    QWidget window;
    setViewEnvironment(window, {.brandArtwork = artworkOf(folder)});
    window.setPalette(schemePalette(ColorScheme::dark));
    ProductIcon percona(ProductMark::percona, "cylinder", 24, &window);
    EXPECT_FALSE(percona.drawsArtwork());
    // The symbol is drawn in the window's text colour, not in the artwork's red.
    const QImage image = percona.grab().toImage();
    bool inked = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pure red, 255 with no green, falls inside this range, so any leftover of the light
            // artwork is caught.
            EXPECT_FALSE(pixel.red() > 200 && pixel.green() < 80) << x << "," << y;
            // Guards against an icon that draws nothing, which would pass the red check as well.
            // Pure red has a lightness of only about 127, so it cannot count as the light symbol.
            inked = inked || pixel.lightness() > 180;
        }
    }
    EXPECT_TRUE(inked);
    window.setPalette(schemePalette(ColorScheme::light));
    EXPECT_TRUE(percona.drawsArtwork());
}

TEST(ProductIconUITests, MenuArtworkIsATemplateExceptPerconaAndNoneWhenMissing) {
    TemporaryDirectory folder;
    writeSquare(folder, "laravel");
    writeSquare(folder, "percona-dark", QColor(0x44, 0x55, 0x66));
    const BrandArtwork artwork = BrandArtwork::load(QString::fromStdString(folder.path()));
    const auto laravel = ProductIcon::menuArtwork(artwork, ProductMark::laravel, false);
    ASSERT_TRUE(laravel.has_value());
    EXPECT_TRUE(laravel->isTemplate);
    EXPECT_EQ(laravel->image.deviceIndependentSize().toSize(), QSize(14, 14));
    // Asks for 14 points at double scale, up to 28 pixels a side; the middle is therefore computed
    // from the size that came back. The black square must come out in the blue passed in.
    const QImage drawn = laravel->icon(Qt::blue).pixmap(QSize(14, 14), 2.0).toImage();
    EXPECT_EQ(drawn.pixel(drawn.width() / 2, drawn.height() / 2) & 0xFFFFFF, 0x0000FFU);

    const auto percona = ProductIcon::menuArtwork(artwork, ProductMark::percona, true);
    ASSERT_TRUE(percona.has_value());
    EXPECT_FALSE(percona->isTemplate);
    // Only the dark file was written, so the light menu gets no artwork, not the dark picture.
    EXPECT_EQ(ProductIcon::menuArtwork(artwork, ProductMark::percona, false), std::nullopt);
    EXPECT_EQ(ProductIcon::menuArtwork(artwork, ProductMark::php, false), std::nullopt);
}

} // namespace
} // namespace fenmarl
