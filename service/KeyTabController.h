#pragma once
// The key tab's work on the engine, without its controls: the library opened for the location
// list, the key test with its hints, and the journal's key data and media listing. Each runs
// on the engine's worker and comes back on the window's thread; the tab's controls are the
// window's, and what the test needs of them it asks through the seams below.
#include "EngineWorker.h"
#include "KeyMediaCatalogue.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quill {

class Journal;
class SigningEngine;

class KeyTabController {
public:
    KeyTabController(SigningEngine& engine, Journal& journal, EngineSubmit submit);

    // Asked on the window's thread: whether the key file is the chosen location (when the
    // test is pressed), and the name of the user selected after the test's read.
    std::function<bool()> keyFileSelected;
    std::function<QString()> userName;
    // A key test read the key and its data is in the journal: the captions follow.
    std::function<void()> showKeyTested;
    // The test is over, ready or not (the window's buttons, tests).
    std::function<void(bool ready)> testEnded;

    // The key test ("Проверка"): its first line at once, then a fresh read on the worker and
    // what is shown of it. Without a key, the hints of the library's code in the journal.
    void testKey();
    // The key's serial, owner and organisation in the journal ("Данные ключа"); with
    // `readFirst`, a key not held is read quietly before.
    void showKeyData(bool readFirst);
    // The library's key media, listed in the journal ("Список устройств библиотеки ЭЦП").
    void showKeyList();
    // The library initialised and its media walked for the location list; nothing (the
    // journal says why) when it cannot be initialised.
    void walkMedia(std::function<void(std::optional<QList<KeyMediaType>>)> done);

private:
    // The library, initialised for a walk of its media (under the engine lock).
    bool openLibrary();
    void journalKeyData(const QString& serial, const QString& owner, const QString& organisation);

    SigningEngine& engine_;
    Journal& journal_;
    EngineSubmit submit_;
};

} // namespace quill
