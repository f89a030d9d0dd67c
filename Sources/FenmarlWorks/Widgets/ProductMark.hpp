#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>

namespace fenmarl {

// The brand mark shown beside a product. The raw value is the case name; every tool kind and every
// database engine has the mark of its own raw value.
enum class ProductMark {
    wordpress,
    codeigniter,
    laravel,
    mysql,
    mariadb,
    percona,
    postgresql,
    sqlite,
    nginx,
    apache,
    php,
    python,
    perl,
    composer
};

// Every mark, in declaration order.
std::vector<ProductMark> allProductMarks();

// The mark whose raw value is exactly `text` (case-sensitive), or none.
std::optional<ProductMark> productMarkFromRawValue(std::string_view text);

std::string rawValue(ProductMark mark);

// The fixed sRGB colour a template mark is filled with in the light or dark scheme. Percona's
// artwork keeps its own colours; its tint is the secondary text colour of the scheme.
QColor tint(ProductMark mark, bool dark);

} // namespace fenmarl
