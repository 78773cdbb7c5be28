/*
 * Picks the library's path relative to the program's folder.
 */
#include "EuLibraryPlace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quill {

QString euLibraryBesideProgram() {
    // applicationDirPath needs an application object; without one, the link to the running program
    // is followed.
    const QDir dir(QCoreApplication::instance()
                       ? QCoreApplication::applicationDirPath()
                       : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    // In the build tree, or where the package installs it.
    const QString built = dir.filePath(QStringLiteral("../lib/libEUSignCP.so"));
    const QString installed = dir.filePath(QStringLiteral("../lib/quillbox/libEUSignCP.so"));
    // The installed path wins only when it alone exists; with neither, the built one is returned.
    return !QFile::exists(built) && QFile::exists(installed) ? installed : built;
}

} // namespace quill
