#include "FenmarlWorks/Widgets/LastChecked.hpp"

#include <QDateTime>
#include <QLocale>

namespace fenmarl {

QString lastChecked(const std::optional<std::chrono::system_clock::time_point>& checkedAt) {
    if (!checkedAt) {
        return QStringLiteral("Waiting for local discovery");
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(checkedAt->time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    return QStringLiteral("Last checked ") + QLocale().toString(time, QLocale::ShortFormat);
}

} // namespace fenmarl
