#pragma once
// Qt's own texts (dialog buttons, the file dialog's labels and warnings) in the user's
// language, and in Russian, the language of every other text of the program, when Qt has no
// translation for the user's locale.
#include <QLocale>
#include <QString>

class QCoreApplication;

namespace quill {

// Loads and installs Qt's translation for `locale` from `directory` (default: Qt's
// translations folder), else the Russian one. Returns the language installed ("ru", "de",
// ...), empty when none could be loaded.
QString installQtTranslations(QCoreApplication* app, const QLocale& locale = QLocale::system(),
                              const QString& directory = QString());

} // namespace quill
