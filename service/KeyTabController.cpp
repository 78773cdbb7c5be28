/*
 * Carries out the key tab's actions as jobs handed to the submit function, each with a work part
 * and a part that follows it. The work part talks to the engine and may write to the journal; the
 * following part calls the window's functions. What the second part needs travels in a shared
 * object that both hold, because the method that submitted them has returned by then. A key that
 * cannot be read ends in journal lines, not in an error to the caller.
 */
#include "KeyTabController.h"

#include "Journal.h"
#include "KeyMediaCatalogue.h"
#include "ServiceController.h"
#include "SigningEngine.h"

#include <memory>

namespace quill {

namespace {

// What the journal adds after a failed key test, by the library's code.
QStringList keyTestHints(quint32 code, bool keyFileSelected) {
    // The hints follow a general line that the caller has already written, so an empty list still
    // leaves the user with a message.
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

KeyTabController::KeyTabController(SigningEngine& engine, Journal& journal, EngineSubmit submit)
    : engine_(engine), journal_(journal), submit_(std::move(submit)) {}

bool KeyTabController::openLibrary() {
    if (engine_.libraryInitialized())
        return true;
    // The code serves only for the message; whether the library is usable is asked of the engine
    // again.
    const quint32 code = engine_.initializeLibrary();
    if (engine_.libraryInitialized())
        return true;
    journal_.writeJournal(SigningEngine::initializationErrorMessage(code));
    return false;
}

void KeyTabController::testKey() {
    // The first line at once, whatever holds the engine now.
    journal_.writeJournal(QStringLiteral("Проверка работоспособности электронного ключа..."));
    struct Outcome {
        bool ready = false;
        QString serial, owner, organisation;
    };
    auto outcome = std::make_shared<Outcome>();
    // Asked before submitting, since the job runs on another thread and the choice may change
    // while it waits. The function must be set: calling an empty std::function throws.
    const bool fileSelected = keyFileSelected();
    submit_(
        EngineJob::KeyTest,
        [this, outcome, fileSelected] {
            outcome->ready = engine_.ReopenSigningKey(KeyDisplay::ShowInfo).ready;
            if (!outcome->ready) {
                journal_.writeJournal(kKeyUnavailable);
                // The error code is fetched within the same job as the failed read, before a later
                // job's library call can replace it.
                for (const QString& line : keyTestHints(engine_.lastLibraryError(), fileSelected))
                    journal_.writeJournal(line);
                return;
            }
            // The key this read holds, whatever another road reads after it.
            outcome->serial = engine_.keySerial();
            outcome->owner = engine_.keyOwner();
            outcome->organisation = engine_.keyOrganisation();
        },
        [this, outcome] {
            // Nothing is written here for a failed read, because the work part has already
            // journalled it with its hints.
            if (outcome->ready) {
                // The user the read ended with is selected by now.
                journal_.writeJournal(QStringLiteral("Электронный ключ пользователя ") +
                                      userName() + QStringLiteral(" готов к работе."));
                journalKeyData(outcome->serial, outcome->owner, outcome->organisation);
                showKeyTested();
            }
            // Reached after success and failure alike, and after the key data is in the journal.
            // Of the functions testKey calls, this is the one that may be left unset.
            if (testEnded)
                testEnded(outcome->ready);
        });
}

void KeyTabController::journalKeyData(const QString& serial, const QString& owner,
                                      const QString& organisation) {
    journal_.writeJournal(QString());
    journal_.writeJournal(QStringLiteral("Рег № ключа: ") + serial);
    journal_.writeJournal(QStringLiteral("Ф.И.О      : ") + owner);
    journal_.writeJournal(QStringLiteral("Организация: ") + organisation);
}

void KeyTabController::showKeyData(bool readFirst) {
    submit_(
        EngineJob::KeyData,
        [this, readFirst] {
            if (readFirst && !engine_.keyAvailable())
                engine_.ReopenSigningKey(KeyDisplay::Quiet);
            // Checked again because the read above may have failed, or was not asked for while no
            // key is held.
            if (!engine_.keyAvailable()) {
                journal_.writeJournal(kKeyUnavailable);
                return;
            }
            journalKeyData(engine_.keySerial(), engine_.keyOwner(), engine_.keyOrganisation());
        },
        [] {});
}

void KeyTabController::showKeyList() {
    submit_(
        EngineJob::KeyList,
        [this] {
            for (const QString& line :
                 keyMediaListing(enumerateKeyMedia(engine_, kLibraryListingWalk)))
                journal_.bareJournal(line);
        },
        [] {});
}

void KeyTabController::walkMedia(std::function<void(std::optional<QList<KeyMediaType>>)> done) {
    // Stays without a value when openLibrary returns false. A list with no entries is still a
    // value, so done can tell the two apart.
    auto media = std::make_shared<std::optional<QList<KeyMediaType>>>();
    submit_(
        EngineJob::KeyList,
        [this, media] {
            if (openLibrary())
                *media = enumerateKeyMedia(engine_, kLocationListWalk);
        },
        [media, done = std::move(done)] { done(*media); });
}

} // namespace quill
