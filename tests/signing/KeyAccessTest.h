#pragma once
// A test class of key access: every test gets a fresh signing engine on the scripted library,
// with the host that records what the engine does, and the key read's messages as the
// engine says them.
#include "FakeEuLibrary.h"
#include "TestHost.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace keyaccess {

inline const QString kM4 = QStringLiteral("Ключ готов к работе.");
inline const QString kM6 = QStringLiteral("Ключ с внешнего носителя не считан.");
inline const QString kM7 = QStringLiteral("Считывание ключа ...");
inline const QString kM8 = QStringLiteral("Считывание ключа...");
// The fake describes code n as "Ошибка n".
inline QString m3(quint32 code) {
    return QStringLiteral("Ошибка при считывании ключа: %1 : Ошибка %1").arg(code);
}
inline QString media(int t, int d) {
    return QStringLiteral("EUReadPrivateKey:%1,%2").arg(t).arg(d);
}

} // namespace keyaccess

class KeyAccessTest : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<TestHost> host;
    std::unique_ptr<quill::SigningEngine> engine;

    // A fresh engine on the fake; the key file location unless told otherwise.
    void make(const quill::EuLibrary& table = fakeeu::table()) {
        engine.reset();
        host = std::make_unique<TestHost>();
        host->location.keyFileName = QStringLiteral("/keys/Key-6.dat");
        engine = std::make_unique<quill::SigningEngine>(table, *host);
    }
    // The library's key reads so far, in order.
    QStringList reads() const {
        QStringList r;
        for (const QString& c : fakeeu::fake().calls)
            if (c.startsWith(QLatin1String("EURead")))
                r << c;
        return r;
    }

private slots:
    void init() {
        fakeeu::reset();
        make();
    }
    void cleanup() {
        engine.reset();
        host.reset();
    }
};
