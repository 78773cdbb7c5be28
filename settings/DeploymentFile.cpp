/*
 * Picks one deployment file, reads its servers and signing sections into lower-cased keys, and
 * passes the choice on to the signature library through the process environment. The argument-less
 * read gathers the candidate paths and leaves choosing and parsing to the other overload. A file
 * that was chosen but cannot be opened yields a trouble text and an empty path, while finding no
 * file at all yields neither.
 */
#include "DeploymentFile.h"

#include "IniFile.h"
#include "Policy.h"
#include "SystemSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quill {
DeploymentFile DeploymentFile::read(const DeploymentSearch& search) {
    DeploymentFile d;
    // A path named by policy or environment is taken without an existence check, so a missing one
    // ends in trouble below instead of falling back to the system file.
    QString named = !search.policyPath.isEmpty() ? search.policyPath : search.environmentPath;
    if (named.isEmpty()) {
        for (const QString& candidate : {search.systemPath, search.besideProgram})
            if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
                named = candidate;
                break;
            }
        if (named.isEmpty())
            return d;
    }
    QFile file(named);
    if (!file.open(QIODevice::ReadOnly) || QFileInfo(named).isDir()) {
        d.trouble = QStringLiteral("Файл развёртывания %1 не читается (%2): служба работает с "
                                   "настройками по умолчанию")
                        .arg(named, QFileInfo(named).isDir() ? QStringLiteral("это каталог")
                                                             : file.errorString());
        return d;
    }
    file.close();
    d.path = named;
    // The signature library reads the same file by the same reader.
    const IniFile ini = IniFile::read(d.path.toStdString());
    for (const auto& [key, value] : ini.section("servers"))
        d.servers.insert(QString::fromUtf8(key).toLower(), QString::fromUtf8(value));
    for (const auto& [key, value] : ini.section("signing"))
        d.signing.insert(QString::fromUtf8(key).toLower(), QString::fromUtf8(value));
    return d;
}

DeploymentFile DeploymentFile::read() {
    DeploymentSearch search;
    search.policyPath = readPolicies().deploymentFile;
    search.environmentPath = qEnvironmentVariable("QUILLBOX_DEPLOYMENT");
    search.systemPath =
        QDir::toNativeSeparators(systemConfigFolder() + QStringLiteral("/deployment.ini"));
    // The program's folder is known only once the application object exists; before that the path
    // stays empty and the search skips it.
    if (QCoreApplication::instance())
        search.besideProgram = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                        QStringLiteral("/deployment.ini"));
    DeploymentFile d = read(search);
    // A policy's file, even one that cannot be read, is the library's too.
    const QString forLibrary = !search.policyPath.isEmpty() ? search.policyPath : d.path;
    // With only the environment naming /a.ini, both sides are equal and the variable stays; a
    // policy's /p.ini replaces it.
    if (!forLibrary.isEmpty() && forLibrary != search.environmentPath)
        setLibraryEnvironment("QUILLBOX_DEPLOYMENT", forLibrary);
    return d;
}

} // namespace quill
