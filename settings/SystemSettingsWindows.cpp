/*
 * Keeps the start at log on as one value under the user's Run key, set, deleted and read back
 * through the same two names. The program and its arguments become a single command line, quoted
 * word by word so that the usual Windows parsing splits it into the same words again. The registry
 * calls answer with status codes, and setting or deleting turns a failure into the system's own
 * text for the caller.
 */
#include "SystemSettings.h"

#include "RegistrySettingsStore.h"

#include <QDir>

#include <stdlib.h>
#include <windows.h>

namespace quill {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"Quillbox";

const wchar_t* wide(const QString& s) {
    // Borrows the string's own buffer: the pointer holds only while s lives unchanged.
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

// A word of a command line as CommandLineToArgvW reads it back.
QString commandWord(const QString& word) {
    if (!word.isEmpty() && !word.contains(QLatin1Char(' ')) && !word.contains(QLatin1Char('\t')) &&
        !word.contains(QLatin1Char('"')))
        return word;
    QString out = QStringLiteral("\"");
    // Backslashes are held back until the next character is known, since they are special only
    // before a quote: there a run of 1 becomes 3, elsewhere it stays 1.
    int slashes = 0;
    for (QChar c : word) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        out += QString(c == QLatin1Char('"') ? slashes * 2 + 1 : slashes, QLatin1Char('\\'));
        slashes = 0;
        out += c;
    }
    out += QString(slashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
    return out;
}

QString systemText(LSTATUS rc) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(rc), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When the system has no message for the code, text stays null, which LocalFree accepts.
    const QString s =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(rc);
    LocalFree(text);
    return s;
}

} // namespace

SettingsStoreFactory systemSettingsStoreFactory() {
    return [] { return std::make_unique<RegistrySettingsStore>(); };
}

QString systemSettingsStoreWhere() {
    return QStringLiteral("the registry: HKEY_CURRENT_USER\\") +
           QString::fromUtf16(kSettingsKeyPath);
}

QString serviceProgramIn(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("quillbox.exe"));
}

bool setAutostart(const QString& program, const QStringList& arguments, QString* why) {
    QStringList words{commandWord(QDir::toNativeSeparators(program))};
    for (const QString& a : arguments)
        words.append(commandWord(a));
    const QString command = words.join(QLatin1Char(' '));
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        // The size is in bytes and counts the ending NUL: 10 characters give 22.
        rc = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide(command)),
                            DWORD((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS && why)
        *why = systemText(rc);
    return rc == ERROR_SUCCESS;
}

bool clearAutostart(QString* why) {
    const LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        return true;
    if (why)
        *why = systemText(rc);
    return false;
}

std::optional<QString> autostartCommand() {
    wchar_t buffer[4096];
    DWORD size = sizeof buffer;
    // RegGetValueW sees to the ending NUL, so the string is built without a length.
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(buffer);
}

void setLibraryEnvironment(const char* name, const QString& value) {
    _wputenv_s(wide(QString::fromLatin1(name)), wide(value));
}

} // namespace quill
