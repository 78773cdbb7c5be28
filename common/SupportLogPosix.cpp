#include "SupportLog.h"

#include <QDir>

#include <cerrno>

namespace quill {

QString SupportLog::platformPath() {
    // The XDG base directories: a relative XDG_STATE_HOME is to be ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("quillbox/journal.log"));
}

bool SupportLog::lastWriteNoSpace() {
    return errno == ENOSPC || errno == EDQUOT;
}

} // namespace quill
