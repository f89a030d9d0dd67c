// The menu-bar item's artwork: each resource that exists and decodes is one representation, and
// the icon falls back to the "server.rack" symbol without any.
#include <algorithm>
#include <filesystem>

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include "FenmarlWorks/ServiceStatusMenu/MenuBarImage.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

// Draws an opaque black band on a transparent square. For side 18 it covers rows 4 to 13 and
// columns 2 to 15, so the centre pixel is always inked. The function returns void because
// ASSERT_TRUE requires it.
void writeMark(const std::filesystem::path& file, int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = side / 4; y < side - side / 4; ++y) {
        for (int x = 2; x < side - 2; ++x) {
            image.setPixelColor(x, y, QColor(0, 0, 0, 255));
        }
    }
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

TEST(MenuBarImageTests, EachReadableResourceIsOneEighteenPointRepresentation) {
    struct Case {
        const char* name;
        bool normal;
        bool double_;
        bool brokenNormal;
        std::size_t expected; // 0: no image
    };
    // In the last row both files exist but the normal one does not decode, so it is skipped and 1
    // representation remains.
    const std::vector<Case> cases = {
        {"none", false, false, false, 0},
        {"only the double one", false, true, false, 1},
        {"both", true, true, false, 2},
        {"a broken normal one", true, true, true, 1},
    };
    for (const Case& row : cases) {
        // A new directory for each row keeps one row's files out of the next.
        TemporaryDirectory resources;
        if (row.normal) {
            if (row.brokenNormal) {
                QFile file(QString::fromStdString((std::filesystem::path(resources.path()) / "KestrowMenuBar.png").string()));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // The file is closed and flushed when it leaves this block, before load reads it.
                file.write("not a picture");
            } else {
                writeMark(std::filesystem::path(resources.path()) / "KestrowMenuBar.png", 18);
            }
        }
        if (row.double_) {
            writeMark(std::filesystem::path(resources.path()) / "KestrowMenuBar@2x.png", 36);
        }
        const std::optional<MenuBarImage> image =
            MenuBarImage::load(QString::fromStdString(resources.path()));
        if (row.expected == 0) {
            EXPECT_FALSE(image.has_value()) << row.name;
            // The checks below dereference the image, so a row without one stops here.
            continue;
        }
        ASSERT_TRUE(image.has_value()) << row.name;
        ASSERT_EQ(image->representations.size(), row.expected) << row.name;
        for (const QPixmap& representation : image->representations) {
            // Sizes are in points: 18 pixels at ratio 1 and 36 pixels at ratio 2 both give 18.
            EXPECT_EQ(representation.deviceIndependentSize(), QSizeF(18, 18)) << row.name;
        }
        // Drawn as a template: the mark's pixels take the bar's colour.
        const QImage tinted = image->tinted(Qt::white).pixmap(QSize(18, 18)).toImage();
        // The mark was written in black, so white at the centre shows that the tint replaced its
        // colour. The centre comes from the actual width, as the pixmap may have more than 18
        // pixels a side.
        EXPECT_EQ(tinted.pixelColor(tinted.width() / 2, tinted.height() / 2), QColor(Qt::white)) << row.name;
    }
}

TEST(MenuBarImageTests, WithoutArtworkTheIconIsTheServerRackSymbol) {
    const QIcon icon = menuBarIcon(std::nullopt, Qt::black);
    ASSERT_FALSE(icon.isNull());
    const QImage drawn = icon.pixmap(QSize(18, 18)).toImage();
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            // Pixels more than half opaque count as ink, whatever their colour.
            inked += drawn.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 20) << "the symbol's glyph is drawn";
}

TEST(MenuBarImageTests, TheBundleCarriesBothRepresentationsOfATemplateGlyph) {
    const std::optional<MenuBarImage> image = MenuBarImage::load(QStringLiteral(FENMARL_BUNDLE_RESOURCES));
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->representations.size(), 2u);
    // The order matters: the normal representation comes first, then the double one. width()
    // counts pixels, not points.
    EXPECT_EQ(image->representations[0].width(), 18);
    EXPECT_EQ(image->representations[1].width(), 36);
    for (const QPixmap& representation : image->representations) {
        const QImage pixels = representation.toImage();
        int opaque = 0;
        int clear = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const QColor pixel = pixels.pixelColor(x, y);
                // Smoothed edge pixels with alpha from 20 to 200 count as neither opaque nor
                // clear.
                opaque += pixel.alpha() > 200 ? 1 : 0;
                clear += pixel.alpha() < 20 ? 1 : 0;
                // A largest channel of 0 means that red, green and blue are all 0; transparent
                // pixels are checked too.
                EXPECT_LE(std::max({pixel.red(), pixel.green(), pixel.blue()}), 0) << "a black template";
            }
        }
        // More than a quarter must be opaque and more than a quarter clear, over 81 of 324 pixels
        // at 18 by 18, so a solid square or a nearly empty image fails.
        EXPECT_GT(opaque, pixels.width() * pixels.height() / 4);
        EXPECT_GT(clear, pixels.width() * pixels.height() / 4);
    }
}

} // namespace
} // namespace fenmarl::testing
