#include "ListenFailure.h"

#include "ServicePlatform.h"

#include <boost/system/error_code.hpp>

#include <system_error>

namespace quill {

namespace {

// The failures a user can mend, each with what to do about it.
QString reasonOf(int systemError, const QString& systemReason) {
    // Read through Boost.System's system category, which knows Windows' socket numbers (WSA)
    // as well as errno values and compares both with std::errc; libstdc++'s own system
    // category does not know the Windows numbers (MinGW).
    const std::error_code code =
        boost::system::error_code(systemError, boost::system::system_category());
    if (code == std::errc::address_in_use)
        return QStringLiteral("порт занят другой программой, укажите другой порт");
    if (code == std::errc::permission_denied)
        return listenDeniedReason();
    if (code == std::errc::address_not_available)
        return QStringLiteral("адрес недоступен на этом компьютере");
    return QStringLiteral("системная ошибка (") + systemReason + QStringLiteral(")");
}

} // namespace

QString listenFailureText(const QString& portWord, bool outOfRange, int systemError,
                          const QString& systemReason) {
    const QString reason = outOfRange ? QStringLiteral("номер порта вне диапазона 0..65535")
                                      : reasonOf(systemError, systemReason);
    return QStringLiteral("HTTP-сервер не запущен на порту ") + portWord + QStringLiteral(": ") +
           reason;
}

} // namespace quill
