/*
 * Keeps one table that ties each product mark to its raw name and its two tint colours, and
 * answers every lookup from it. Lookups by mark index the table with the enum value, while lookups
 * by text scan it, so the row order has to match the enum's declaration order.
 */
#include "FenmarlWorks/Widgets/ProductMark.hpp"

#include <array>

#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {
namespace {

struct Row {
    ProductMark mark;
    const char* raw;
    std::array<float, 3> light;
    std::array<float, 3> dark;
};

// A new mark needs its row at the same position as in the enum, and the 14 has to grow with it.
// Percona's colours stay empty because tint() returns before it reads them.
constexpr std::array<Row, 14> rows{{
    {ProductMark::wordpress, "wordpress", {0.12F, 0.41F, 0.57F}, {0.43F, 0.72F, 0.87F}},
    {ProductMark::codeigniter, "codeigniter", {0.74F, 0.25F, 0.10F}, {1.00F, 0.59F, 0.36F}},
    {ProductMark::laravel, "laravel", {0.78F, 0.22F, 0.18F}, {1.00F, 0.45F, 0.40F}},
    {ProductMark::mysql, "mysql", {0.20F, 0.39F, 0.52F}, {0.49F, 0.74F, 0.89F}},
    {ProductMark::mariadb, "mariadb", {0.12F, 0.31F, 0.36F}, {0.61F, 0.82F, 0.84F}},
    {ProductMark::percona, "percona", {}, {}},
    {ProductMark::postgresql, "postgresql", {0.20F, 0.36F, 0.56F}, {0.50F, 0.71F, 0.92F}},
    {ProductMark::sqlite, "sqlite", {0.05F, 0.39F, 0.55F}, {0.45F, 0.76F, 0.89F}},
    {ProductMark::nginx, "nginx", {0.08F, 0.43F, 0.24F}, {0.38F, 0.84F, 0.62F}},
    {ProductMark::apache, "apache", {0.64F, 0.18F, 0.37F}, {0.99F, 0.56F, 0.66F}},
    {ProductMark::php, "php", {0.35F, 0.36F, 0.63F}, {0.68F, 0.71F, 0.97F}},
    {ProductMark::python, "python", {0.18F, 0.36F, 0.55F}, {0.49F, 0.72F, 0.94F}},
    {ProductMark::perl, "perl", {0.48F, 0.34F, 0.12F}, {0.89F, 0.74F, 0.45F}},
    {ProductMark::composer, "composer", {0.62F, 0.29F, 0.16F}, {0.98F, 0.62F, 0.45F}},
}};

const Row& rowOf(ProductMark mark) {
    // No bounds check: wordpress is 0 and composer is 13, the last row.
    return rows[static_cast<std::size_t>(mark)];
}

} // namespace

std::vector<ProductMark> allProductMarks() {
    std::vector<ProductMark> marks;
    for (const Row& row : rows) {
        marks.push_back(row.mark);
    }
    return marks;
}

std::optional<ProductMark> productMarkFromRawValue(std::string_view text) {
    for (const Row& row : rows) {
        // Compares whole strings, so "MySQL" or "my" finds no row and the result is none.
        if (text == row.raw) {
            return row.mark;
        }
    }
    return std::nullopt;
}

std::string rawValue(ProductMark mark) {
    return rowOf(mark).raw;
}

QColor tint(ProductMark mark, bool dark) {
    const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
    if (mark == ProductMark::percona) {
        return schemePalette(scheme).color(QPalette::Active, QPalette::PlaceholderText);
    }
    const std::array<float, 3>& rgb = dark ? rowOf(mark).dark : rowOf(mark).light;
    return QColor::fromRgbF(rgb[0], rgb[1], rgb[2], 1.0F);
}

} // namespace fenmarl
