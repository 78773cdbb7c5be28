/*
 * Starts the command-line tool: sets up Qt and the standard streams, handles `autostart` itself
 * and passes any other command line to runRegTool with the system's settings store.
 */
#include "RegTool.h"
#include "SystemSettings.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// quillbox-reg autostart on [ARGUMENTS...] | off | query: the log-on entry of the program
// installed beside this tool.
int autostart(const QStringList& words, QTextStream& out, QTextStream& err) {
    // value(0) gives an empty string when no word follows, which ends in the error below instead
    // of an access out of range.
    const QString what = words.value(0).toLower();
    QString why;
    if (what == QLatin1String("query")) {
        const auto command = quill::autostartCommand();
        out << (command ? *command : QStringLiteral("(no autostart entry)")) << '\n';
        return 0;
    }
    bool ok = false;
    if (what == QLatin1String("on")) {
        ok = quill::setAutostart(quill::serviceProgramIn(QCoreApplication::applicationDirPath()),
                                 words.mid(1), &why);
    } else if (what == QLatin1String("off") && words.size() == 1) {
        ok = quill::clearAutostart(&why);
    } else {
        err << "ERROR: autostart takes on [ARGUMENTS...], off or query.\n";
        return 1;
    }
    if (!ok) {
        err << "ERROR: " << why << '\n';
        return 1;
    }
    out << "The operation completed successfully.\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    const QStringList args = app.arguments().mid(1);
    // Decided before the store is created, so autostart does not touch it. The QCoreApplication
    // has to exist by now, since autostart asks it for the program's directory.
    if (!args.isEmpty() && args[0].compare(QLatin1String("autostart"), Qt::CaseInsensitive) == 0)
        return autostart(args.mid(1), out, err);
    const auto store = quill::systemSettingsStoreFactory()();
    return quill::runRegTool(args, *store, in, out, err);
}
