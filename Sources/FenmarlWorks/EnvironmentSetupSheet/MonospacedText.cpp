/*
 * Takes the caption font of the widget and replaces only its family, so the size stays; the
 * Monospace hint guides the fallback if that family is missing.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/MonospacedText.hpp"

#include <QFontDatabase>
#include <QStringList>

#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

QFont monospacedCaption(const QWidget& widget) {
    QFont font = textStyleFont(widget, TextStyle::caption);
    font.setFamilies(QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace fenmarl
