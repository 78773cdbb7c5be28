#include "ServicePlatform.h"

#include <QDir>
#include <QStandardPaths>

namespace quill {

QString defaultExchangeFolder() {
    // The user's documents rather than a drive D: that many machines lack.
    return QDir::toNativeSeparators(
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("ДанныеЭЦП")));
}

QString listenDeniedReason() {
    // Windows refuses ports that are reserved (excluded port ranges), whoever asks.
    return QStringLiteral("система не даёт открыть этот порт (он зарезервирован), укажите "
                          "другой порт");
}

} // namespace quill
