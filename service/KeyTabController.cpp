#include "KeyTabController.h"

#include "Journal.h"
#include "KeyMediaCatalogue.h"
#include "ServiceController.h"
#include "SigningEngine.h"

namespace quill {

namespace {

using EngineGuard = std::lock_guard<std::recursive_mutex>;

// What the journal adds after a failed key test, by the library's code.
QStringList keyTestHints(quint32 code, bool keyFileSelected) {
    switch (code) {
    case EU_ERROR_NO_KEY_ON_MEDIA:
        return {QStringLiteral("Попробуйте менять последовательно значения параметров \"Тип "
                               "носителя\" и \"Порядковый №\" пока проверка не завершится "
                               "успешно."),
                QStringLiteral("Например, указать комбинации Типа и Номера: (0,0) (0,1) (0,2) "
                               "после каждого изменения нажимая кнопку \"Проверка\""),
                QStringLiteral("Затем пробовать комбинации (1,0) (1,1) (1,2)"),
                QStringLiteral("Затем (2,0) (2,1) (2,2)"),
                QStringLiteral("Затем (3,0) (3,1) (3,2)"),
                QStringLiteral("Затем (4,0) (4,1) (4,2)")};
    case EU_ERROR_BAD_PASSWORD:
        return {QStringLiteral("Цифровой Ключ считан успешно, но к данному ключу не подошел ни "
                               "один из паролей указанных в разделе авторизации.")};
    case EU_ERROR_NO_KEY_FILE:
        // The file hint only makes sense while the key file is the chosen location.
        if (keyFileSelected)
            return {QStringLiteral("Неверно указано расположения файла с ключем.")};
        return {};
    default:
        return {}; // key access has already said what the library answered
    }
}

} // namespace

KeyTabController::KeyTabController(SigningEngine& engine, Journal& journal)
    : engine_(engine), journal_(journal) {}

bool KeyTabController::openLibrary() {
    EngineGuard lock(engine_.lock());
    if (engine_.libraryInitialized())
        return true;
    const quint32 code = engine_.initializeLibrary();
    if (engine_.libraryInitialized())
        return true;
    journal_.writeJournal(SigningEngine::initializationErrorMessage(code));
    return false;
}

bool KeyTabController::testKey() {
    // The whole test is one engine operation: no request of the local HTTP channel reads
    // another key between the read and what is shown of it.
    EngineGuard lock(engine_.lock());
    journal_.writeJournal(QStringLiteral("Проверка работоспособности электронного ключа..."));
    if (!engine_.ReopenSigningKey(KeyDisplay::ShowInfo)) {
        journal_.writeJournal(kKeyUnavailable);
        for (const QString& line : keyTestHints(engine_.lastLibraryError(), keyFileSelected()))
            journal_.writeJournal(line);
        return false;
    }
    journal_.writeJournal(QStringLiteral("Электронный ключ пользователя ") + userName() +
                          QStringLiteral(" готов к работе."));
    showKeyData(false);
    showKeyTested();
    return true;
}

void KeyTabController::showKeyData(bool readFirst) {
    EngineGuard lock(engine_.lock());
    if (readFirst && !engine_.keyAvailable())
        engine_.ReopenSigningKey(KeyDisplay::Quiet);
    if (!engine_.keyAvailable()) {
        journal_.writeJournal(kKeyUnavailable);
        return;
    }
    journal_.writeJournal(QString());
    journal_.writeJournal(QStringLiteral("Рег № ключа: ") + engine_.keySerial());
    journal_.writeJournal(QStringLiteral("Ф.И.О      : ") + engine_.keyOwner());
    journal_.writeJournal(QStringLiteral("Организация: ") + engine_.keyOrganisation());
}

void KeyTabController::showKeyList() {
    for (const QString& line : keyMediaListing(enumerateKeyMedia(engine_, kLibraryListingWalk)))
        journal_.bareJournal(line);
}

} // namespace quill
