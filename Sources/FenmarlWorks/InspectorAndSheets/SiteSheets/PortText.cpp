#include "FenmarlWorks/InspectorAndSheets/SiteSheets/PortText.hpp"

#include <charconv>
#include <string>

#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SiteInput.hpp"

namespace fenmarl {

int portFromText(const QString& text) {
    std::string digits = trimmedOfSpacesAndTabs(text).toStdString();
    // from_chars takes a minus sign but no plus; a second sign after the plus is no number.
    if (!digits.empty() && digits.front() == '+') {
        digits.erase(0, 1);
        if (!digits.empty() && digits.front() == '-') {
            return 0;
        }
    }
    int value = 0;
    const char* last = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), last, value, 10);
    if (digits.empty() || error != std::errc() || stop != last) {
        return 0;
    }
    return value;
}

} // namespace fenmarl
