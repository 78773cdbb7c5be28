#pragma once
// The key tab's work on the engine, without its controls: the library opened for the location
// list, the key test with its hints, and the journal's key data and media listing. The tab's
// controls are the window's; what the test needs of them it asks through the three below.
#include <QString>

#include <functional>

namespace quill {

class Journal;
class SigningEngine;

class KeyTabController {
public:
    KeyTabController(SigningEngine& engine, Journal& journal);

    // Asked after the key test's read, which may have changed the user: the key file is the
    // chosen location, and the name of the user now selected.
    std::function<bool()> keyFileSelected;
    std::function<QString()> userName;
    // A key test read the key and its data is in the journal: the captions follow, inside
    // the same engine operation.
    std::function<void()> showKeyTested;

    // The library, initialised for a walk of its media; false (the journal says why) when it
    // cannot be.
    bool openLibrary();
    // The key test ("Проверка"): a fresh read, one engine operation with what is shown of it.
    // False without a key, with the hints of the library's code in the journal.
    bool testKey();
    // The key's serial, owner and organisation in the journal ("Данные ключа"); with
    // `readFirst`, a key not held is read quietly before.
    void showKeyData(bool readFirst);
    // The library's key media, listed in the journal ("Список устройств библиотеки ЭЦП").
    void showKeyList();

private:
    SigningEngine& engine_;
    Journal& journal_;
};

} // namespace quill
