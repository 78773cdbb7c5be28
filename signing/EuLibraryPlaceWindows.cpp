#include "EuLibraryPlace.h"

#include <QCoreApplication>
#include <QDir>

namespace quill {

QString euLibraryBesideProgram() {
    // The DLL travels beside the program, as the vendor's library would.
    const QDir dir(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                : QString());
    return dir.filePath(QStringLiteral("EUSignCP.dll"));
}

} // namespace quill
