#include "TextConv.h"

#include <QLocale>
#include <QRegularExpression>

namespace quill {

int StrToIntOrZero(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

namespace {

// Qt's long time format carries the time zone ("t"); the regional long time does not.
QString longTimeFormat(const QLocale& locale) {
    QString f = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    f.remove(zone);
    return f.trimmed();
}

// The POSIX "C" locale has no regional formats worth showing; the service's users expect
// the day-first numeric date then.
QString shortDate(const QDate& date) {
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        return date.toString(QStringLiteral("dd.MM.yyyy"));
    return locale.toString(date, QLocale::ShortFormat);
}

QString longTime(const QTime& time) {
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        return time.toString(QStringLiteral("HH:mm:ss"));
    return locale.toString(time, longTimeFormat(locale));
}

} // namespace

QString regionalDateTime(const QDateTime& when) {
    return shortDate(when.date()) + QLatin1Char(' ') + longTime(when.time());
}

QString regionalDateTimeOrDate(const QDateTime& when) {
    if (when.time() == QTime(0, 0, 0, 0))
        return shortDate(when.date());
    return regionalDateTime(when);
}

} // namespace quill
