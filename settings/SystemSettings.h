#pragma once
// The settings store of the platform the program runs on, and starting it at the user's log
// on: one SQLite file and an XDG autostart entry here, the registry on Windows (the service's
// key, and the user's Run key).
#include "SettingsStore.h"

#include <QStringList>

#include <optional>

namespace quill {

// Makes the platform's store of the service's key, as it is at each call.
SettingsStoreFactory systemSettingsStoreFactory();
// Where that store lives, for an administrator's eyes.
QString systemSettingsStoreWhere();

// The service program's file in `folder`: quillbox, or quillbox.exe on Windows.
QString serviceProgramIn(const QString& folder);
// Starts `program` with `arguments` whenever the current user logs on; false with the
// reason in *why when that cannot be set up.
bool setAutostart(const QString& program, const QStringList& arguments, QString* why);
// Takes the entry away; true also when there was none.
bool clearAutostart(QString* why);
// The command line the user's log on runs, or nothing when there is no entry.
std::optional<QString> autostartCommand();

// Sets a variable of this process's environment where the signature library reads it: as
// UTF-8 here, wide on Windows.
void setLibraryEnvironment(const char* name, const QString& value);

} // namespace quill
