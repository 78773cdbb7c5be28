#pragma once
// What the two halves of the exchange folder road (the request, ExchangeFolder.cpp; the
// answer's way to the client, ExchangeFolderAnswers.cpp) both write.
#include "SecretWipe.h"

#include <QByteArray>
#include <QString>

namespace quill::folder_text {

inline void wipe(QByteArray& bytes) {
    wipeMemory(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

inline QString commandError(const QString& command, const QString& why) {
    return QStringLiteral("Ошибка обработки команды ") + command + QStringLiteral(" : ") + why;
}

} // namespace quill::folder_text
