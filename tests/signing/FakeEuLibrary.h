#pragma once
// A scripted stand-in for the signature library: plain functions whose results the test sets
// through `fake()`, and a log of the calls they received.
#include "EuLibrary.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

#include <atomic>

namespace fakeeu {

struct Script {
    // Lifecycle
    bool initialized = false;
    bool initializeWorks = true; // EUInitialize makes EUIsInitialized non-zero
    quint32 initializeCode = 0;

    // Key reads: a code per password (default for unknown ones), or a queue that wins.
    QMap<QByteArray, quint32> codeForPassword;
    quint32 defaultReadCode = 24;
    QList<quint32> readQueue;
    bool holdKeyOnSuccess = true; // a good read leaves EUIsPrivateKeyReaded non-zero
    bool keyHeld = false;
    QByteArray serial = "0001", owner = "Owner", org = "Org";

    // What the reads received
    QList<QByteArray> readPasswords; // in order, file and media reads alike
    QByteArray lastFileName;

    // Operations: a code per function name; 0 when not set.
    QMap<QByteArray, quint32> codes;
    QByteArray signText = "SIGNATURE";
    QByteArray returnedData = "DATA";
    EU_SIGN_INFO signInfo{}; // copied into the caller's record by the verify ends
    QByteArray lastData;     // bytes handed to EUSignDataContinue / EUVerifyDataContinue
    QByteArray lastSignText; // text handed to EUVerifyDataBegin / EUVerifyDataInternal
    QByteArray serviceNote;  // what EUGetServiceNote gives (ANSI)

    // Key media by type index: the type's name and its devices' names. Left empty, the
    // library has two types of one device each.
    QMap<quint32, QPair<QByteArray, QList<QByteArray>>> media;

    QStringList calls;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

Script& fake();
void reset();
// The complete table of the fake functions, the optional EUGetServiceNote included.
quill::EuLibrary table();
// Calls whose name starts with `prefix`.
int callCount(const QString& prefix);

} // namespace fakeeu
