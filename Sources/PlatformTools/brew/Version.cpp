/*
 * Walks both names in step with one index each. Where both indexes stand on a digit, a helper
 * consumes a whole digit run from each name and moves both indexes past it; elsewhere single
 * characters are compared. The first difference decides, and length matters only once one name is
 * used up.
 */
#include "Version.hpp"

#include <cctype>

namespace fenmarl::brewtool {

namespace {

bool isDigit(char c) {
    // The cast matters because isdigit is undefined for negative values, and char may be signed.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Compares two digit runs by value without converting them, so any length works.
int compareDigitRuns(const std::string& left, std::size_t& i, const std::string& right, std::size_t& j) {
    // Leading zeros are dropped but the last digit stays, so "007" ties with "7" and "0" remains a
    // one-digit run.
    while (i < left.size() && left[i] == '0' && i + 1 < left.size() && isDigit(left[i + 1])) {
        ++i;
    }
    while (j < right.size() && right[j] == '0' && j + 1 < right.size() && isDigit(right[j + 1])) {
        ++j;
    }
    const std::size_t leftStart = i;
    const std::size_t rightStart = j;
    while (i < left.size() && isDigit(left[i])) {
        ++i;
    }
    while (j < right.size() && isDigit(right[j])) {
        ++j;
    }
    const std::size_t leftLength = i - leftStart;
    const std::size_t rightLength = j - rightStart;
    // Without leading zeros a longer run is the larger number: "10" beats "4" by 2 digits to 1.
    if (leftLength != rightLength) {
        return leftLength < rightLength ? -1 : 1;
    }
    const int order = left.compare(leftStart, leftLength, right, rightStart, rightLength);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

int compareVersions(const std::string& left, const std::string& right) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            const int order = compareDigitRuns(left, i, right, j);
            if (order != 0) {
                return order;
            }
            continue;
        }
        if (left[i] != right[j]) {
            return static_cast<unsigned char>(left[i]) < static_cast<unsigned char>(right[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < left.size()) {
        return 1;
    }
    return j < right.size() ? -1 : 0;
}

} // namespace fenmarl::brewtool
