// Linked into the test copy of the program only: QUILLBOX_TEST_KILL_AT names the instant of a
// request's road on the exchange folder where the process ends itself as a kill -9 would
// (tst_folderprocess.cpp lists the instants).
#include "ExchangeFolder.h"

#include <QByteArray>

namespace {

const QByteArray instant = qgetenv("QUILLBOX_TEST_KILL_AT");

bool killsAt(const char* name) {
    return !instant.isEmpty() && instant == name;
}

[[maybe_unused]] const bool installed = (quill::ExchangeFolder::killsAt = killsAt, true);

} // namespace
