#pragma once
// Opening a store file of the test's own, and reading a cached password back from it.
#include "SqliteSettingsStore.h"
#include "UserCache.h"

#include <memory>
#include <optional>

namespace quilltest {

// A store opened on the file, its key open; null when it cannot open.
inline std::unique_ptr<quill::SqliteSettingsStore> openStore(const QString& path) {
    auto store = std::make_unique<quill::SqliteSettingsStore>(path);
    if (!store->openKey())
        return nullptr;
    return store;
}

// The cached password stored for user n (decoded), or nothing when the value is missing.
inline std::optional<QString> storedPassword(const QString& path, int n) {
    auto store = openStore(path);
    if (!store)
        return std::nullopt;
    const auto bytes = store->readBinary(QStringLiteral("User Cache Data %1").arg(n));
    quill::UserCacheBuffer buffer{};
    if (!bytes || !quill::UserCacheFromBytes(buffer, *bytes))
        return std::nullopt;
    return quill::DecodeUserCache(buffer);
}

} // namespace quilltest
