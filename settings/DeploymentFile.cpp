#include "DeploymentFile.h"

#include "IniFile.h"
#include "Policy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace quill {
namespace {

// The library reads the variable as UTF-8 (wide on Windows).
void tellLibrary(const QString& path) {
#ifdef _WIN32
    _wputenv_s(L"QUILLBOX_DEPLOYMENT", reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    qputenv("QUILLBOX_DEPLOYMENT", path.toUtf8());
#endif
}

} // namespace

DeploymentFile DeploymentFile::read(const DeploymentSearch& search) {
    DeploymentFile d;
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
    for (const auto& [key, value] : IniFile::read(d.path.toStdString()).section("servers"))
        d.servers.insert(QString::fromUtf8(key).toLower(), QString::fromUtf8(value));
    return d;
}

DeploymentFile DeploymentFile::read() {
    DeploymentSearch search;
    search.policyPath = readPolicies().deploymentFile;
    search.environmentPath = qEnvironmentVariable("QUILLBOX_DEPLOYMENT");
    search.systemPath =
        QDir::toNativeSeparators(systemConfigFolder() + QStringLiteral("/deployment.ini"));
    if (QCoreApplication::instance())
        search.besideProgram = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                        QStringLiteral("/deployment.ini"));
    DeploymentFile d = read(search);
    // A policy's file, even one that cannot be read, is the library's too.
    const QString forLibrary = !search.policyPath.isEmpty() ? search.policyPath : d.path;
    if (!forLibrary.isEmpty() && forLibrary != search.environmentPath)
        tellLibrary(forLibrary);
    return d;
}

} // namespace quill
