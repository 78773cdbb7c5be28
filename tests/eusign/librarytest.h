// What the signature library's test classes share: the keys made once for the whole program,
// the environment that points the library at them, and the library's calls as a caller
// makes them.
#pragma once

#include "EUSignCP.h"
#include "EnvOverride.h"
#include "OpenSslOwned.h"
#include "fixture.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include <openssl/cms.h>

using quill::test::EnvOverride;

// A test class of the library: before its first test the keys exist (made by the first class
// that runs) and the library reads its trusted certificates and key media from them, in the
// default code page; every test runs between EUInitialize and EUFinalize.
class LibraryTest : public QObject {
    Q_OBJECT
public:
    LibraryTest();

protected:
    Fixture& fx;
    uint32_t readFile(const TestKey& key, EU_CERT_OWNER_INFO* info);

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

private:
    std::unique_ptr<EnvOverride> trustEnv, mediaEnv, codePageEnv;
};

QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& bytes);

struct Signature {
    uint32_t rc = 0;
    QByteArray text;
    QByteArray der;
};
Signature signDetached(const QList<QByteArray>& chunks);
Signature signInternal(const QByteArray& data, int appendCert = -1);
uint32_t verifyDetached(const QByteArray& signText, const QByteArray& data, EU_SIGN_INFO* info);
uint32_t verifyInternal(const QByteArray& signedText, QByteArray* data, EU_SIGN_INFO* info);
// `openssl cms -verify -cades` of a DER signature file against caFile, the content it carries
// (or the detached content's file) written to out; the command's exit code.
int opensslVerify(const QString& signature, const QString& caFile, const QString& out,
                  const QString& content = QString());
quill::openssl::Owned<CMS_ContentInfo> parseCms(const QByteArray& der);

// The classes, run one after the other by main().
int runKeyTests(int argc, char** argv);
int runSignatureTests(int argc, char** argv);
int runOpensslTests(int argc, char** argv);
int runTrustedTimeTests(int argc, char** argv);
int runLongTermTests(int argc, char** argv);
