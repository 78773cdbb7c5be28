/*
 * Keeps the start at log on as one desktop entry file, written, removed and read back through the
 * same path. Words pass through two steps when written, the quoting of an Exec word and then the
 * doubling of percent signs in the arguments; reading back undoes neither, so the command comes
 * out as it stands in the file. The store itself comes from the SQLite store's default factory.
 */
#include "SystemSettings.h"

#include "ConfigFolder.h"
#include "SqliteSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace quill {
namespace {

// The desktop's autostart folder (XDG Autostart): $XDG_CONFIG_HOME/autostart.
QString autostartFile() {
    return configFolder() + QStringLiteral("/autostart/quillbox.desktop");
}

// A word of an Exec line, quoted by the Desktop Entry rules when it needs it.
QString execWord(const QString& word) {
    static const QString special = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    // An empty word counts as not plain: it is written as "" and so keeps its place among the
    // arguments.
    bool plain = !word.isEmpty();
    for (QChar c : word)
        plain = plain && !special.contains(c);
    if (plain)
        return word;
    QString quoted = word;
    // The backslash goes first; later it would double the ones added before the other characters.
    // The word a"b becomes "a\"b".
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('`'), QLatin1String("\\`"))
        .replace(QLatin1Char('$'), QLatin1String("\\$"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

SettingsStoreFactory systemSettingsStoreFactory() {
    return SqliteSettingsStore::defaultFactory();
}

QString systemSettingsStoreWhere() {
    return QStringLiteral("the store file: QUILLBOX_SETTINGS, else "
                          "$XDG_CONFIG_HOME/quillbox/settings.db");
}

QString serviceProgramIn(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("quillbox"));
}

bool setAutostart(const QString& program, const QStringList& arguments, QString* why) {
    QStringList exec{execWord(program)};
    // A single % starts a field code in an Exec line, so the argument 50% is written as "50%%".
    for (const QString& a : arguments)
        exec.append(execWord(a).replace(QLatin1Char('%'), QLatin1String("%%")));
    const QString path = autostartFile();
    QDir().mkpath(QFileInfo(path).path());
    // The text goes to a temporary file that commit puts in place, so a failed write leaves the
    // former entry whole.
    QSaveFile file(path);
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Quillbox\nExec=" +
                             exec.join(QLatin1Char(' ')).toUtf8() + "\nTerminal=false\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
        if (why)
            *why = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool clearAutostart(QString* why) {
    QFile file(autostartFile());
    if (!file.exists() || file.remove())
        return true;
    if (why)
        *why = file.fileName() + QStringLiteral(": ") + file.errorString();
    return false;
}

std::optional<QString> autostartCommand() {
    QFile file(autostartFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return std::nullopt;
}

void setLibraryEnvironment(const char* name, const QString& value) {
    qputenv(name, value.toUtf8());
}

} // namespace quill
