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

// The user's regional formats, read once. The POSIX "C" locale has no regional formats worth
// showing; the service's users expect the day-first numeric date then.
struct RegionalFormats {
    QLocale locale = QLocale::system();
    QString date;
    QString time;
};

const RegionalFormats& formats() {
    static const RegionalFormats f = [] {
        RegionalFormats r;
        const bool posix = r.locale.language() == QLocale::C;
        r.date = posix ? QStringLiteral("dd.MM.yyyy") : r.locale.dateFormat(QLocale::ShortFormat);
        r.time = posix ? QStringLiteral("HH:mm:ss") : longTimeFormat(r.locale);
        return r;
    }();
    return f;
}

QString shortDate(const QDate& date) {
    return formats().locale.toString(date, formats().date);
}

} // namespace

QString regionalDateTime(const QDateTime& when) {
    return shortDate(when.date()) + QLatin1Char(' ') +
           formats().locale.toString(when.time(), formats().time);
}

QString regionalDateTimeOrDate(const QDateTime& when) {
    if (when.time() == QTime(0, 0, 0, 0))
        return shortDate(when.date());
    return regionalDateTime(when);
}

QString singleLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : line)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    return line;
}

} // namespace quill
