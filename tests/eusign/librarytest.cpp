/*
 * Gives the test classes a shared key fixture, environment overrides held for the length of a
 * class, and wrappers over the library's sign and verify calls. initTestCase builds the fixture on
 * its first run and points the library at it, init and cleanup bracket each test, and
 * cleanupTestCase drops the overrides. The wrappers return the library's code as it came and copy
 * results into Qt byte arrays.
 */
#include "librarytest.h"

#include <QFile>
#include <QtTest>

namespace {

// Made by the first class that runs and kept to the program's end.
Fixture& sharedFixture() {
    static Fixture fixture;
    return fixture;
}

} // namespace

LibraryTest::LibraryTest() : fx(sharedFixture()) {}

// The library takes plain char strings, so the path goes through the file system's encoding and
// the password through the library's code page.
uint32_t LibraryTest::readFile(const TestKey& key, EU_CERT_OWNER_INFO* info) {
    return EUReadPrivateKeyFile(QFile::encodeName(key.file).constData(),
                                key.passwordAnsi().constData(), info);
}

void LibraryTest::initTestCase() {
    // Made once: a failure is the same failure for every class.
    static bool tried = false, made = false;
    static QString error;
    if (!tried) {
        // Set before setUp runs, so a failed setup is not tried again and later classes report the
        // stored error.
        tried = true;
        made = fx.setUp(&error);
    }
    // QVERIFY2 returns from here on failure, so the overrides stay null; resetting them in
    // cleanupTestCase then does nothing.
    QVERIFY2(made, qPrintable(error));
    trustEnv = std::make_unique<EnvOverride>("QUILLBOX_TRUST", fx.trustDir.toUtf8());
    mediaEnv = std::make_unique<EnvOverride>("QUILLBOX_KEY_MEDIA", fx.mediaRoot.toUtf8());
    codePageEnv = std::make_unique<EnvOverride>("QUILLBOX_CODEPAGE", QByteArray(), true);
}

void LibraryTest::init() {
    QCOMPARE(EUInitialize(), 0u);
}

void LibraryTest::cleanup() {
    EUFinalize();
}

void LibraryTest::cleanupTestCase() {
    codePageEnv.reset();
    mediaEnv.reset();
    trustEnv.reset();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Chunks of 2 and 1 bytes make two Continue calls before End. The first failing call stops the run
// with its code and leaves text and der empty; an empty list goes straight to End.
Signature signDetached(const QList<QByteArray>& chunks) {
    Signature s;
    for (const QByteArray& c : chunks) {
        s.rc = EUSignDataContinue(reinterpret_cast<const uint8_t*>(c.constData()),
                                  static_cast<uint32_t>(c.size()));
        if (s.rc != 0)
            return s;
    }
    char* text = nullptr;
    uint8_t* der = nullptr;
    uint32_t length = 0;
    s.rc = EUSignDataEnd(&text, &der, &length);
    if (s.rc == 0) {
        // The text ends at its zero byte, while DER may contain zeros and needs the length.
        s.text = QByteArray(text);
        s.der = QByteArray(reinterpret_cast<const char*>(der), static_cast<int>(length));
    }
    return s;
}

Signature signInternal(const QByteArray& data, int appendCert) {
    Signature s;
    char* text = nullptr;
    uint8_t* der = nullptr;
    uint32_t length = 0;
    s.rc = EUSignDataInternal(appendCert, reinterpret_cast<const uint8_t*>(data.constData()),
                              static_cast<uint32_t>(data.size()), &text, &der, &length);
    if (s.rc == 0) {
        s.text = QByteArray(text);
        s.der = QByteArray(reinterpret_cast<const char*>(der), static_cast<int>(length));
    }
    return s;
}

// The signature is given as text, hence the null binary form; info is handed over at the last
// step, after Begin and Continue succeed.
uint32_t verifyDetached(const QByteArray& signText, const QByteArray& data, EU_SIGN_INFO* info) {
    uint32_t rc = EUVerifyDataBegin(signText.constData(), nullptr, 0);
    if (rc != 0)
        return rc;
    rc = EUVerifyDataContinue(reinterpret_cast<const uint8_t*>(data.constData()),
                              static_cast<uint32_t>(data.size()));
    if (rc != 0)
        return rc;
    return EUVerifyDataEnd(info);
}

// Pass null for data when the content is not wanted; on failure it is left unchanged.
uint32_t verifyInternal(const QByteArray& signedText, QByteArray* data, EU_SIGN_INFO* info) {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    uint32_t rc = EUVerifyDataInternal(signedText.constData(), nullptr, 0, &bytes, &length, info);
    if (rc == 0 && data)
        *data = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    return rc;
}

int opensslVerify(const QString& signature, const QString& caFile, const QString& out,
                  const QString& content) {
    // Without -binary openssl would translate line ends and the digest could differ.
    QStringList args = {"cms",     "-verify", "-cades", "-binary", "-inform", "DER",
                        "-CAfile", caFile,    "-in",    signature, "-out",    out};
    if (!content.isEmpty())
        args << "-content" << content;
    return runCommand(QStringLiteral("openssl"), args);
}

// d2i advances the pointer it is given, so a local one is used; bytes that do not parse give an
// empty result.
quill::openssl::Owned<CMS_ContentInfo> parseCms(const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return quill::openssl::Owned<CMS_ContentInfo>(d2i_CMS_ContentInfo(nullptr, &p, der.size()));
}
