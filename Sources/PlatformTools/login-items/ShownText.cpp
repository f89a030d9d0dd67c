/*
 * Rebuilds a value one code point at a time, replacing those in the hidden categories with their
 * hexadecimal number.
 */
#include "ShownText.hpp"

namespace fenmarl {

QString shownText(const std::string& value) {
    QString shown;
    // UCS-4 keeps a character above 0xffff whole, so its category is looked up rather than those
    // of two surrogates.
    for (const char32_t codePoint : QString::fromStdString(value).toUcs4()) {
        const QChar::Category category = QChar::category(codePoint);
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (!hidden) {
            shown += QString::fromUcs4(&codePoint, 1);
        } else if (codePoint <= 0xffff) {
            shown += QStringLiteral("\\u%1").arg(static_cast<uint>(codePoint), 4, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\U%1").arg(static_cast<uint>(codePoint), 8, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

} // namespace fenmarl
