#include "DisplayStates.h"

namespace quill {

namespace {
const QString kCaptionPrefix = QStringLiteral("Велтара - Квиллбокс (Версия 2.5) - ");
}

DisplayTexts displayTexts(DisplayState state, const QString& portWord) {
    switch (state) {
    case DisplayState::HttpKeyAvailable:
        return {QStringLiteral("РАБОТАЕТ на порту ") + portWord, kGreen, QStringLiteral("AUTO"),
                QStringLiteral("HTTP-Server Mode (Версия 2.5) on port ") + portWord,
                QStringLiteral("HTTP-Server on port ") + portWord};
    case DisplayState::HttpKeyUnavailable:
        return {QStringLiteral("КЛЮЧ НЕДОСТУПЕН"), kRed, QStringLiteral("AUTO"),
                QStringLiteral("Ключ недоступен - HTTP-Server Mode (Версия 2.5) on port ") +
                    portWord,
                QStringLiteral("Ключ недоступен - HTTP-Server Mode on port ") + portWord};
    case DisplayState::Running:
        return {QStringLiteral("  РАБОТАЕТ"), kGreen, QStringLiteral("ОСТАНОВИТЬ"),
                kCaptionPrefix + QStringLiteral("Работает"), QStringLiteral("Работает")};
    case DisplayState::NoConnection:
        return {QStringLiteral("  НЕТ СВЯЗИ"), kGreen, QStringLiteral("ОСТАНОВИТЬ"),
                kCaptionPrefix + QStringLiteral("Нет связи"), QStringLiteral("Нет связи")};
    case DisplayState::KeyAvailableStopped:
        return {QStringLiteral("КЛЮЧ ДОСТУПЕН"), kGreen, QStringLiteral("ЗАПУСТИТЬ"),
                kCaptionPrefix + QStringLiteral("Ключ доступен"), QStringLiteral("Ключ доступен")};
    case DisplayState::KeyUnavailableStopped:
        return {QStringLiteral("КЛЮЧ НЕДОСТУПЕН"), kRed, QStringLiteral("ЗАПУСТИТЬ"),
                kCaptionPrefix + QStringLiteral("Ключ недоступен"),
                QStringLiteral("Ключ недоступен")};
    case DisplayState::ReadingKey:
        return {QStringLiteral("СЧИТЫВАНИЕ КЛЮЧА..."), kGreen, QStringLiteral("ЗАПУСК..."),
                kCaptionPrefix + QStringLiteral("Считывание ключа..."),
                QStringLiteral("Считывание ключа...")};
    }
    return {};
}

} // namespace quill
