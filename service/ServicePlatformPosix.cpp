#include "ServicePlatform.h"

#include <QDir>

namespace quill {

QString defaultExchangeFolder() {
    // A Linux user has no drive D:; the exchange folder defaults to the home folder.
    return QDir::home().filePath(QStringLiteral("ДанныеЭЦП"));
}

QString listenDeniedReason() {
    return QStringLiteral(
        "нет прав открыть этот порт (порты ниже 1024 открывает только администратор)");
}

} // namespace quill
