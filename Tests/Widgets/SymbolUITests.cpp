#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <gtest/gtest.h>

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"

namespace fenmarl {
namespace {

// Literal names are checked against the table while compiling; this covers the font behind it and
// the names that arrive at run time.
TEST(SymbolUITests, EveryTableEntryAndTheFallbackIsAGlyphOfTheInstalledIconFont) {
    const QFont font = symbolFont(24);
    ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("Material Icons"))
        << "fonts-material-design-icons-iconfont is not installed";
    const QRawFont raw = QRawFont::fromFont(font);
    std::set<std::string_view> names;
    for (const SymbolGlyph& entry : symbolGlyphs) {
        EXPECT_TRUE(raw.supportsCharacter(QChar(entry.glyph))) << entry.name;
        EXPECT_TRUE(names.insert(entry.name).second) << "listed twice: " << entry.name;
    }
    EXPECT_TRUE(raw.supportsCharacter(QChar(fallbackSymbolGlyph)));
}

TEST(SymbolUITests, EveryToolKindsSymbolIsInTheTableAndAnUnknownNameDrawsTheFallback) {
    for (const Component component : allComponents()) {
        EXPECT_TRUE(symbolGlyph(icon(component)).has_value()) << icon(component);
        EXPECT_EQ(SymbolName::named(icon(component)).name(), icon(component));
    }
    const SymbolName unknown = SymbolName::named("no.such.symbol");
    EXPECT_EQ(unknown.glyph(), fallbackSymbolGlyph);
    EXPECT_TRUE(unknown.name().empty());
    EXPECT_EQ(SymbolName("server.rack").glyph(), SymbolName::named("server.rack").glyph());
}

// The glyph's em square is centred in the frame at the font size asked for, fractions included.
TEST(SymbolUITests, PaintsTheGlyphCentredAtTheRequestedSize) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintSymbol(painter, QRectF(0, 0, 40, 40), "circle.fill", 20, Qt::red);
    }
    QRect inked;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                inked |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(inked.isEmpty());
    EXPECT_NEAR(inked.center().x(), 19.5, 1.0);
    EXPECT_NEAR(inked.center().y(), 19.5, 1.0);
    // The dot fills most of its 20-pixel em square and nothing beyond it.
    EXPECT_GE(inked.width(), 14);
    EXPECT_LE(inked.width(), 20);
    EXPECT_EQ(image.pixel(20, 20), qRgb(255, 0, 0));
}

// How many of `rays` rays from the centre of `symbol`, drawn at 60 pixels, meet ink in the outer
// ring of the glyph: a whole ring meets every ray, a broken one leaves gaps.
int raysMeetingTheRing(SymbolName symbol, int rays) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintSymbol(painter, QRectF(0, 0, 64, 64), symbol, 60, Qt::black);
    }
    int met = 0;
    for (int ray = 0; ray < rays; ++ray) {
        const double angle = 2 * std::numbers::pi * ray / rays;
        bool inked = false;
        for (double radius = 16; radius <= 30 && !inked; radius += 0.5) {
            const int x = static_cast<int>(std::lround(31.5 + radius * std::cos(angle)));
            const int y = static_cast<int>(std::lround(31.5 + radius * std::sin(angle)));
            inked = qAlpha(image.pixel(x, y)) > 128;
        }
        met += inked ? 1 : 0;
    }
    return met;
}

// The launch checklist tells waiting from checking by the ring alone: "circle" is whole,
// "circle.dotted" broken, and the two are different glyphs.
TEST(SymbolUITests, TheDottedCircleIsABrokenRingUnlikeTheCircle) {
    EXPECT_NE(SymbolName("circle").glyph(), SymbolName("circle.dotted").glyph());
    constexpr int rays = 360;
    EXPECT_EQ(raysMeetingTheRing("circle", rays), rays);
    // Gaps of a few degrees each, about twenty rays in all.
    EXPECT_LE(raysMeetingTheRing("circle.dotted", rays), rays - 15);
    EXPECT_GE(raysMeetingTheRing("circle.dotted", rays), rays * 3 / 4) << "still a ring";
}

} // namespace
} // namespace fenmarl
