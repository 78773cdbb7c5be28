/*
 * Maps each display state to the set of texts and the colour that the window shows together. The
 * HTTP states build their own captions around the port word, while the others get theirs from
 * windowCaption; both carry the version from versionWord.
 */
#include "DisplayStates.h"

#include "QuillVersion.h"

namespace quill {

namespace {
// "(Версия 2.5)"
QString versionWord() {
    return QStringLiteral("(Версия ") + version::shortText() + QLatin1Char(')');
}
} // namespace

QString windowCaption(const QString& state) {
    return QStringLiteral("Велтара - Квиллбокс ") + versionWord() + QStringLiteral(" - ") + state;
}

// The braces fill DisplayTexts by position: banner, colour, button, caption, title. Four of the
// five are strings, so a swapped pair would still compile.
DisplayTexts displayTexts(DisplayState state, const QString& portWord) {
    switch (state) {
    // The port word is pasted in as text, not as a number: "8080" gives a banner ending in "8080",
    // and an empty word leaves the port blank.
    case DisplayState::HttpKeyAvailable:
        return {QStringLiteral("РАБОТАЕТ на порту ") + portWord, kGreen, QStringLiteral("AUTO"),
                QStringLiteral("HTTP-Server Mode ") + versionWord() + QStringLiteral(" on port ") +
                    portWord,
                QStringLiteral("HTTP-Server on port ") + portWord};
    case DisplayState::HttpKeyUnavailable:
        return {QStringLiteral("КЛЮЧ НЕДОСТУПЕН"), kRed, QStringLiteral("AUTO"),
                QStringLiteral("Ключ недоступен - HTTP-Server Mode ") + versionWord() +
                    QStringLiteral(" on port ") + portWord,
                QStringLiteral("Ключ недоступен - HTTP-Server Mode on port ") + portWord};
    case DisplayState::HttpNotListening:
        return {QStringLiteral("НЕ РАБОТАЕТ на порту ") + portWord, kRed, QStringLiteral("AUTO"),
                QStringLiteral("Не запущен - HTTP-Server Mode ") + versionWord() +
                    QStringLiteral(" on port ") + portWord,
                QStringLiteral("Не запущен - HTTP-Server Mode on port ") + portWord};
    case DisplayState::Running:
        return {QStringLiteral("  РАБОТАЕТ"), kGreen, QStringLiteral("ОСТАНОВИТЬ"),
                windowCaption(QStringLiteral("Работает")), QStringLiteral("Работает")};
    // A lost connection keeps the green colour and the stop button of Running; only the wording
    // differs. trayStateOf groups the two states in the same way.
    case DisplayState::NoConnection:
        return {QStringLiteral("  НЕТ СВЯЗИ"), kGreen, QStringLiteral("ОСТАНОВИТЬ"),
                windowCaption(QStringLiteral("Нет связи")), QStringLiteral("Нет связи")};
    case DisplayState::KeyAvailableStopped:
        return {QStringLiteral("КЛЮЧ ДОСТУПЕН"), kGreen, QStringLiteral("ЗАПУСТИТЬ"),
                windowCaption(QStringLiteral("Ключ доступен")), QStringLiteral("Ключ доступен")};
    case DisplayState::KeyUnavailableStopped:
        return {QStringLiteral("КЛЮЧ НЕДОСТУПЕН"), kRed, QStringLiteral("ЗАПУСТИТЬ"),
                windowCaption(QStringLiteral("Ключ недоступен")),
                QStringLiteral("Ключ недоступен")};
    case DisplayState::ReadingKey:
        return {QStringLiteral("СЧИТЫВАНИЕ КЛЮЧА..."), kGreen, QStringLiteral("ЗАПУСК..."),
                windowCaption(QStringLiteral("Считывание ключа...")),
                QStringLiteral("Считывание ключа...")};
    }
    // Reached only by a value outside the enum, which gets empty texts and an invalid colour.
    return {};
}

} // namespace quill
