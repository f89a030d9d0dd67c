#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

namespace fenmarl {

// One symbol name of the views and the glyph of the Material icon font drawn for it.
struct SymbolGlyph {
    std::string_view name;
    char16_t glyph;
};

// Every symbol name the views use, with its Material icon: the one table of symbols.
inline constexpr std::array symbolGlyphs{
    SymbolGlyph{"2.circle.fill", u'\ue401'},                           // looks_two
    SymbolGlyph{"arrow.clockwise", u'\ue5d5'},                         // refresh
    SymbolGlyph{"arrow.down.circle", u'\uf181'},                       // arrow_circle_down
    SymbolGlyph{"arrow.left.arrow.right", u'\ue8d4'},                  // swap_horiz
    SymbolGlyph{"arrow.triangle.branch", u'\uf184'},                   // alt_route
    SymbolGlyph{"arrow.up.right", u'\uf1e1'},                          // north_east
    SymbolGlyph{"checkmark", u'\ue5ca'},                               // check
    SymbolGlyph{"checkmark.circle", u'\ue92d'},                        // check_circle_outline
    SymbolGlyph{"checkmark.circle.fill", u'\ue86c'},                   // check_circle
    SymbolGlyph{"checkmark.shield", u'\ue8e8'},                        // verified_user
    SymbolGlyph{"chevron.down", u'\ue5cf'},                            // expand_more
    SymbolGlyph{"chevron.left.forwardslash.chevron.right", u'\ue86f'}, // code
    SymbolGlyph{"chevron.right", u'\ue5cc'},                           // chevron_right
    SymbolGlyph{"circle", u'\ue40c'},                                  // panorama_fish_eye
    SymbolGlyph{"circle.dotted", u'\ue917'},                           // donut_large: a broken ring, unlike "circle"
    SymbolGlyph{"circle.fill", u'\uef4a'},                             // circle
    SymbolGlyph{"cylinder", u'\ue1db'},                                // storage
    SymbolGlyph{"doc.text.magnifyingglass", u'\ue880'},                // find_in_page
    SymbolGlyph{"document.on.document", u'\ue14d'},                    // content_copy
    SymbolGlyph{"ellipsis.circle", u'\uef64'},                         // pending
    SymbolGlyph{"exclamationmark.circle", u'\ue001'},                  // error_outline
    SymbolGlyph{"exclamationmark.circle.fill", u'\ue000'},             // error
    SymbolGlyph{"exclamationmark.triangle", u'\ue002'},                // warning
    SymbolGlyph{"folder", u'\ue2c7'},                                  // folder
    SymbolGlyph{"gearshape", u'\ue8b8'},                               // settings
    SymbolGlyph{"gearshape.2", u'\uf10c'},                             // miscellaneous_services
    SymbolGlyph{"house", u'\ue88a'},                                   // home
    SymbolGlyph{"info.circle", u'\ue88f'},                             // info_outline
    SymbolGlyph{"list.bullet.rectangle", u'\ue0ee'},                   // list_alt
    SymbolGlyph{"lock", u'\ue897'},                                    // lock
    SymbolGlyph{"lock.shield", u'\ue32a'},                             // security
    SymbolGlyph{"macwindow", u'\ue069'},                               // web_asset
    SymbolGlyph{"macwindow.badge.plus", u'\ue05c'},                    // add_to_queue
    SymbolGlyph{"magnifyingglass", u'\ue8b6'},                         // search
    SymbolGlyph{"minus.circle", u'\ue15d'},                            // remove_circle_outline
    SymbolGlyph{"network", u'\ue80b'},                                 // public
    SymbolGlyph{"number", u'\ue9ef'},                                  // tag
    SymbolGlyph{"pin", u'\uf10d'},                                     // push_pin
    SymbolGlyph{"plus", u'\ue145'},                                    // add
    SymbolGlyph{"server.rack", u'\ue875'},                             // dns
    SymbolGlyph{"shippingbox", u'\ue1a1'},                             // inventory_2
    SymbolGlyph{"sidebar.trailing", u'\uf114'},                        // view_sidebar
    SymbolGlyph{"slider.horizontal.3", u'\ue429'},                     // tune
    SymbolGlyph{"square.stack.3d.up", u'\ue53b'},                      // layers
    SymbolGlyph{"terminal", u'\ueb8e'},                                // terminal
    SymbolGlyph{"text.alignleft", u'\ue236'},                          // format_align_left
    SymbolGlyph{"trash", u'\ue872'},                                   // delete
};

// Drawn for a name the table lacks (help_outline), so a missing entry shows as a question mark
// rather than as nothing.
inline constexpr char16_t fallbackSymbolGlyph = u'\ue8fd';

constexpr std::optional<char16_t> symbolGlyph(std::string_view name) {
    for (const SymbolGlyph& entry : symbolGlyphs) {
        if (entry.name == name) {
            return entry.glyph;
        }
    }
    return std::nullopt;
}

// A symbol name the views draw. A literal is checked against the table while compiling, so a view
// cannot name a symbol the table lacks; a name that arrives at run time (from the core's tool
// kinds) goes through named(), which draws the fallback glyph for an unknown one.
class SymbolName {
public:
    consteval SymbolName(const char* name) : name_(name), glyph_(requireGlyph(name)) {}

    // The table's entry for `name`, or an unnamed symbol drawing the fallback glyph.
    static SymbolName named(std::string_view name) {
        for (const SymbolGlyph& entry : symbolGlyphs) {
            if (entry.name == name) {
                return SymbolName(entry.name, entry.glyph);
            }
        }
        return SymbolName(std::string_view(), fallbackSymbolGlyph);
    }

    // The name as the table spells it; empty for an unknown run-time name.
    std::string_view name() const { return name_; }
    char16_t glyph() const { return glyph_; }

    bool operator==(const SymbolName& other) const { return name_ == other.name_; }

private:
    constexpr SymbolName(std::string_view name, char16_t glyph) : name_(name), glyph_(glyph) {}

    static consteval char16_t requireGlyph(std::string_view name) {
        const std::optional<char16_t> glyph = symbolGlyph(name);
        if (!glyph) {
            throw "symbol name missing from symbolGlyphs";
        }
        return *glyph;
    }

    std::string_view name_;
    char16_t glyph_;
};

// The icon font: the Material icons, found by family through fontconfig.
QFont symbolFont(int pixelSize);

// Draws `symbol` at a font size of `pixelSize` (fractions kept), its em square centred in `frame`.
void paintSymbol(QPainter& painter, const QRectF& frame, SymbolName symbol, qreal pixelSize, const QColor& color);

} // namespace fenmarl
