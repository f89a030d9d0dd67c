#include "FenmarlWorks/Widgets/LastChecked.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace fenmarl {

QString shortTimeFormat(const QLocale& locale) {
    // Some locales' short style still carries seconds; the heading shows hours and minutes.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[.:]?s+")));
    return format;
}

QString lastChecked(const std::optional<std::chrono::system_clock::time_point>& checkedAt) {
    if (!checkedAt) {
        return QStringLiteral("Waiting for local discovery");
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(checkedAt->time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    // Written by the locale itself, so its day periods and digits are the user's, not English ones.
    const QLocale locale;
    return QStringLiteral("Last checked ") + locale.toString(time, shortTimeFormat(locale));
}

} // namespace fenmarl
