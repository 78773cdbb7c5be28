#include "RegTool.h"
#include "SqliteSettingsStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    quill::SqliteSettingsStore store;
    return quill::runRegTool(app.arguments().mid(1), store, in, out, err);
}
