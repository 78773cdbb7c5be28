/*
 * Builds the Russian line that tells why the HTTP server did not start. listenFailureText puts a
 * fixed opening and the port word before a reason, which is either the range message or what
 * reasonOf finds for the system error code.
 */
#include "ListenFailure.h"

#include <cerrno>
#ifdef Q_OS_WIN
#include <winsock2.h>
#endif

namespace quill {

namespace {

struct KnownError {
    int code;
    const char* text; // UTF-8
};

// The failures a user can mend, each with what to do about it. Windows reports socket
// failures with its own (WSA) numbers.
constexpr KnownError kKnown[] = {
#ifdef Q_OS_WIN
    {WSAEADDRINUSE, "порт занят другой программой, укажите другой порт"},
    {WSAEACCES, "система не даёт открыть этот порт (он зарезервирован), укажите другой порт"},
    {WSAEADDRNOTAVAIL, "адрес недоступен на этом компьютере"},
#else
    {EADDRINUSE, "порт занят другой программой, укажите другой порт"},
    {EACCES, "нет прав открыть этот порт (порты ниже 1024 открывает только администратор)"},
    {EADDRNOTAVAIL, "адрес недоступен на этом компьютере"},
#endif
};

// A code missing from the table still gets a reason: the system's own text in brackets. The
// table's texts are UTF-8 bytes, hence fromUtf8.
QString reasonOf(int systemError, const QString& systemReason) {
    for (const KnownError& known : kKnown)
        if (known.code == systemError)
            return QString::fromUtf8(known.text);
    return QStringLiteral("системная ошибка (") + systemReason + QStringLiteral(")");
}

} // namespace

QString listenFailureText(const QString& portWord, bool outOfRange, int systemError,
                          const QString& systemReason) {
    // An out-of-range port wins over the error code, which is then not looked at.
    const QString reason = outOfRange ? QStringLiteral("номер порта вне диапазона 0..65535")
                                      : reasonOf(systemError, systemReason);
    return QStringLiteral("HTTP-сервер не запущен на порту ") + portWord + QStringLiteral(": ") +
           reason;
}

} // namespace quill
