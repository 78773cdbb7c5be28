#pragma once
// The user's configuration folder, where the settings store and the autostart entry live:
// Qt's, except that a relative XDG_CONFIG_HOME, which the XDG rules say to ignore and Qt 6.4
// still takes, gives way to ~/.config.
#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace quill {

inline QString configFolder() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir::isAbsolutePath(dir) ? dir : QDir::homePath() + QStringLiteral("/.config");
}

} // namespace quill
