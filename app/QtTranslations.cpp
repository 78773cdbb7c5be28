/*
 * Tries the requested locale's catalogue, then the Russian one, and gives the first that loads to
 * the application; the file name actually loaded tells the caller which language won.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace quill {

QString installQtTranslations(QCoreApplication* app, const QLocale& locale,
                              const QString& directory) {
    const QString dir =
        directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : directory;
    auto* translator = new QTranslator(app);
    // "qt_<lang>.qm" gathers the translations of every Qt module.
    if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), dir) ||
        translator->load(QLocale(QLocale::Russian), QStringLiteral("qt"), QStringLiteral("_"),
                         dir)) {
        app->installTranslator(translator);
        // "…/qt_pt_BR.qm" -> "pt_BR"
        return QFileInfo(translator->filePath()).completeBaseName().section(QLatin1Char('_'), 1);
    }
    // Without this the unused translator would live as long as app, its parent.
    delete translator;
    return QString();
}

} // namespace quill
