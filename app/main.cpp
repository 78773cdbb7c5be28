#include "AppIcon.h"
#include "MainForm.h"
#include "QtTranslations.h"
#include "SecretMemory.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QStyleHints>

int main(int argc, char* argv[]) {
    // Before any password arrives: no core dump of them, no other process attaching.
    quill::keepSecretsOutOfDumps();
    QApplication app(argc, argv);
    app.setProperty("quillboxTitle", QStringLiteral("Квиллбокс"));
    quill::installQtTranslations(&app);
    // A steady caret: the window stays open all day, and a blinking one repaints it twice a
    // second while nothing happens.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    app.setWindowIcon(quill::applicationIcon());
    app.setDesktopFileName(QStringLiteral("quillbox"));
    QStringList words = app.arguments();
    words.removeFirst();
    TMainForm form(words);
    // A logout or a service manager closes the window the way the user does.
    quill::TerminationSignals signals_([&form] { return form.close(); });
    form.show();
    const int exitCode = app.exec();
    quill::endAfterClosing(exitCode);
    return exitCode;
}
