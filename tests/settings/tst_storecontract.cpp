// The store contract (StoreContract.h) against the SQLite file: a new file for each test.
#include "StoreContract.h"
#include "StoreTools.h"

#include <QTemporaryDir>

std::unique_ptr<QObject> makeStoreContractTests() {
    auto dir = std::make_shared<QTemporaryDir>();
    auto n = std::make_shared<int>(0);
    return std::make_unique<quilltest::StoreContract>(quilltest::StorePlace{
        [dir, n]() -> std::unique_ptr<quill::SettingsStore> {
            return quilltest::openStore(dir->filePath(QStringLiteral("contract-%1.db").arg(*n)));
        },
        [n] { ++*n; }});
}
