// Long-term signatures ([signing] Level=LT): what they carry, their verification from the
// carried values alone, years ahead under libfaketime, and two independent referees (the
// openssl command and PKI.js) on the same files. Also the own key's validity when signing.
#include "EUSignCPExt.h"
#include "SignatureToken.h"
#include "centrepeers.h"
#include "librarytest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "FreePort.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

namespace {

using quill::test::OcspFront;
using quill::test::TsaServer;

// id-ri-ocsp-response, as its TLV stands before each carried OCSP response.
const QByteArray kOidRiOcspResponse = QByteArray::fromHex("06082b06010505071002");

// Converts to UTC before formatting, since the trailing Z is a literal letter in the pattern; a
// local time formatted without the conversion would be labelled as UTC and be hours off. The key
// tool takes its dates in this form.
QString utc(const QDateTime& when) {
    return when.toUTC().toString("yyyy-MM-ddTHH:mm:ssZ");
}

// The description can name details of the failure, such as a certificate's date, so the tests read
// it after the call that failed and before another one can change it.
QString errorText(uint32_t code) {
    return fromAnsi(EUGetErrorDesc(code));
}

// The OCSP responses der carries, each as its DER.
QList<QByteArray> ocspValues(const QByteArray& der) {
    // Scans the raw bytes instead of walking the CMS structure, so it needs no knowledge of which
    // attribute holds the answers. A match whose following bytes do not parse as an OCSP response
    // is passed over.
    QList<QByteArray> out;
    // The search resumes one byte after the last match, so it ends when indexOf returns -1 and
    // several answers come out in the order they are carried.
    for (qsizetype at = der.indexOf(kOidRiOcspResponse); at >= 0;
         at = der.indexOf(kOidRiOcspResponse, at + 1)) {
        const auto* start = reinterpret_cast<const unsigned char*>(der.constData()) + at +
                            kOidRiOcspResponse.size();
        // d2i_OCSP_RESPONSE moves p past what it parsed while start stays put, so p - start is the
        // exact length of the answer, whatever follows it in the signature.
        const unsigned char* p = start;
        quill::openssl::Owned<OCSP_RESPONSE> r(
            d2i_OCSP_RESPONSE(nullptr, &p, der.size() - at - kOidRiOcspResponse.size()));
        if (r)
            out << QByteArray(reinterpret_cast<const char*>(start), int(p - start));
    }
    return out;
}

// der with the element `from` replaced by `to`, every enclosing length made anew.
QByteArray replaced(const QByteArray& der, const QByteArray& from, const QByteArray& to) {
    // The recursion ends here: an element equal to `from` byte for byte, header included, gives
    // way to `to`. Every such element is replaced, and when there is none the result encodes the
    // same content as der.
    if (der == from)
        return to;
    const auto u = [&](qsizetype i) { return uchar(der[i]); };
    // Bit 0x20 of the tag marks a constructed element. Primitive ones have no children to search
    // and are returned whole, so a match inside an OCTET STRING is not found.
    if (der.size() < 2 || !(u(0) & 0x20))
        return der;
    // Reads the length: below 0x80 the octet is the length itself, otherwise its low seven bits
    // count the octets that follow. 82 01 2C gives count 2 and length (1 << 8) | 0x2C = 300.
    // Definite lengths and one-byte tags are assumed throughout.
    qsizetype at = 1, length = u(at++);
    if (length & 0x80) {
        const int count = length & 0x7f;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | u(at++);
    }
    QByteArray value;
    // Walks the children: i is the child's tag, j ends up at the first octet of its content and n
    // is the content's length. So j - i + n covers header and content, and the next child starts
    // at j + n.
    for (qsizetype i = at; i < at + length;) {
        qsizetype j = i + 1, n = u(j++);
        if (n & 0x80) {
            const int count = n & 0x7f;
            n = 0;
            for (int k = 0; k < count; ++k)
                n = (n << 8) | u(j++);
        }
        value += replaced(der.mid(i, j - i + n), from, to);
        i = j + n;
    }
    // The tag is kept and the length is built from the new value, since a replacement of another
    // size changes the length of every element around it.
    QByteArray out(1, der[0]);
    if (value.size() < 0x80) {
        out += char(value.size());
    } else {
        QByteArray digits;
        // Takes the length apart from its low end, prepending each octet: 300 gives 2C, then 01
        // before it, and the header becomes 82 01 2C. DER wants the fewest octets, which stopping
        // at n == 0 ensures.
        for (qsizetype n = value.size(); n > 0; n >>= 8)
            digits.prepend(char(n & 0xff));
        out += char(0x80 | digits.size());
        out += digits;
    }
    return out + value;
}

// The answer with one digit of its producedAt changed: it still reads, its signature fails.
QByteArray altered(QByteArray response) {
    // 18 0f is the header of a GeneralizedTime of 15 characters, YYYYMMDDHHMMSSZ; the first one in
    // an answer is taken for producedAt. Without a match the result is empty.
    const qsizetype at = response.indexOf(QByteArray::fromHex("180f"));
    if (at < 0)
        return {};
    // Two octets of header and the twelve characters YYYYMMDDHHMM come before this digit.
    // 20250102030405Z becomes 20250102030415Z: the value is still a valid time of the same length,
    // so no enclosing length changes and the answer still parses.
    char& digit = response[at + 2 + 12]; // the tens of the seconds
    digit = digit == '0' ? '1' : '0';
    return response;
}

// Reads the time out of the time-stamp token itself, independently of what the library reports.
// Any step that fails gives an invalid QDateTime, which callers can test with isValid().
QDateTime tokenTime(const QByteArray& der) {
    QByteArray signature, token;
    if (!quill::test::signatureAndToken(der, &signature, &token))
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(token.constData());
    quill::openssl::Owned<PKCS7> pkcs7(d2i_PKCS7(nullptr, &p, token.size()));
    quill::openssl::Owned<TS_TST_INFO> info(pkcs7 ? PKCS7_to_TS_TST_INFO(pkcs7.get()) : nullptr);
    struct tm tm {};
    if (!info || ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &tm) != 1)
        return {};
    // struct tm counts years from 1900 and months from 0, hence the additions. The Z at the end
    // makes Qt::ISODate yield a UTC time instead of a local one.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Counts of what a signature carries; all stay zero when the bytes do not parse as CMS.
struct Carried {
    int certificates = 0, lists = 0, answers = 0;
};
Carried carriedBy(const QByteArray& der) {
    Carried c;
    auto cms = parseCms(der);
    if (!cms)
        return c;
    // The get1 calls hand over stacks with their own references, so both must be freed with
    // pop_free below, apart from the CMS object.
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms.get());
    // A signature without any gives no stack at all.
    c.certificates = std::max(0, sk_X509_num(certs));
    c.lists = std::max(0, sk_X509_CRL_num(crls));
    // OCSP answers are not among the CMS certificates or lists, so they are counted by their
    // identifier in the raw bytes.
    c.answers = int(ocspValues(der).size());
    sk_X509_pop_free(certs, X509_free);
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    return c;
}

// The signer's certificate (the first the signature carries that is no centre's), PEM.
bool writeSignerCertificate(const QByteArray& der, const QString& file) {
    // A signature that does not parse leaves certs null; sk_X509_num then gives -1, the loop is
    // skipped and the result is false.
    auto cms = parseCms(der);
    STACK_OF(X509)* certs = cms ? CMS_get1_certs(cms.get()) : nullptr;
    bool written = false;
    for (int i = 0; i < sk_X509_num(certs) && !written; ++i) {
        X509* c = sk_X509_value(certs, i);
        // X509_check_ca returns 0 for a certificate that cannot act as an authority; any other
        // value marks a centre's certificate and is skipped.
        if (X509_check_ca(c) != 0)
            continue;
        quill::openssl::Owned<BIO> bio(BIO_new_file(QFile::encodeName(file).constData(), "wb"));
        written = bio && PEM_write_bio_X509(bio.get(), c) == 1;
    }
    sk_X509_pop_free(certs, X509_free);
    return written;
}

// What a child process left behind. A code of -1 means that it did not start, crashed or ran out
// of time, so it is never mistaken for success; said() joins both streams for failure messages.
struct Run {
    int code = -1;
    QByteArray out, err;
    QByteArray said() const { return out + err; }
};

// Runs program years ahead under libfaketime.
Run yearsAhead(const QString& program, const QStringList& args,
               const QList<QPair<QString, QByteArray>>& env = {}) {
    // A separate process is needed because the clock is changed by a preloaded library, which
    // cannot be applied to the test process once it runs. The entries of env override inherited
    // variables of the same name.
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto& kv : env)
        e.insert(kv.first, QString::fromUtf8(kv.second));
    // Node's timers run on the monotonic clock, which must keep going as it does.
    e.insert("DONT_FAKE_MONOTONIC", "1");
    e.insert("TZ", "UTC");
    // libfaketime comes first by LD_PRELOAD; a sanitizer build's runtime must let it.
    const QString asan = e.value("ASAN_OPTIONS");
    // Appends to the caller's options instead of replacing them, so other sanitizer settings stay
    // in force; coming last, this one wins over an earlier value of the same option.
    e.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ':') +
                                 QStringLiteral("verify_asan_link_order=0"));
    p.setProcessEnvironment(e);
    // +730d shifts the clock by two years, far past the one-day certificate of the test that uses
    // this.
    p.start("faketime", QStringList{"-f", "+730d", program} + args);
    Run r;
    // Allows one minute. The output is read in either case, so a run that hung or crashed can
    // still show what it printed.
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

// One object serves all tests and rows, so the two counters run on from row to row and keep their
// files and serial numbers apart. A typical test starts the peers, sets the trust folder and
// deployment, reads a fresh key and signs; cleanup() then undoes the settings.
class TestLongTerm : public LibraryTest {
    Q_OBJECT

    std::unique_ptr<TsaServer> tsa;
    // Counts the requests it receives, by which a test can prove that a verification asked
    // nothing.
    std::unique_ptr<OcspFront> ocsp;
    std::unique_ptr<EnvOverride> deployment, trust;
    int files = 0;
    int serial = 0x7000;

    bool peers() { return startCentrePeers(fx, "lt-tsa", tsa, ocsp); }

    // The counter makes each name unique, such as lt-1-trust and then lt-2-deployment.ini, so no
    // row finds a file left by an earlier one; QFile::copy, for one, refuses to overwrite.
    QString fresh(const QString& name) {
        return fx.path(QString("lt-%1-%2").arg(++files).arg(name));
    }

    // A fresh key of the test centre (password "secret"), held.
    bool holdFreshKey(QByteArray* serialHex = nullptr, const QStringList& extra = {}) {
        // Each key gets a serial number of its own, the first being 7001. Revoking one in the
        // centre's index therefore does not touch the keys of other rows. The number goes back
        // through serialHex for tests that revoke the key or ask about it.
        const QByteArray hex = QByteArray::number(++serial, 16).toUpper();
        if (serialHex)
            *serialHex = hex;
        const QString file = fresh("key.p12");
        QString error;
        if (!fx.runKeyTool(QStringList{"issue", "--ca", fx.caDir, "--out", file, "--serial",
                                       QString::fromLatin1(hex), "--cn", "Долгая подпись"} +
                               extra,
                           "secret", &error)) {
            qWarning() << error;
            return false;
        }
        return EUReadPrivateKeyFile(QFile::encodeName(file).constData(), "secret", nullptr) == 0;
    }

    // A trust folder of the centre, with its current revocation list when asked.
    QString trustFolder(bool withList) {
        // Returns an empty string on any failure, which the callers check. Without the list the
        // folder holds the centre's certificate alone, leaving OCSP as the one source of status.
        const QString dir = fresh("trust");
        if (!QDir().mkpath(dir) || !QFile::copy(fx.caDir + "/ca.pem", dir + "/ca.pem") ||
            (withList && !fx.runKeyTool({"crl", "--ca", fx.caDir, "--out", dir + "/centre.crl"})))
            return QString();
        // Destroys the old override before creating the new one. With a plain assignment the new
        // object would be built first and the old destructor would run last, when the new value is
        // already in place.
        trust.reset();
        trust = std::make_unique<EnvOverride>("QUILLBOX_TRUST", QFile::encodeName(dir));
        return dir;
    }

    // The [signing] section given, in a deployment file of its own.
    QString deploy(const QByteArray& signing) {
        // The given text must end with a line break, as NetworkTimeout follows it directly. The
        // path is returned so that a child process can be pointed at the same deployment; it is
        // empty when the file could not be written.
        const QString file = fresh("deployment.ini");
        if (!writeAll(file, "[signing]\n" + signing + "NetworkTimeout=1000\n"))
            return QString();
        deployment.reset();
        deployment = std::make_unique<EnvOverride>("QUILLBOX_DEPLOYMENT", QFile::encodeName(file));
        return file;
    }
    // Leaves out the OcspAddress line altogether when withOcsp is false, so there is no service to
    // ask, as opposed to one that fails to reply.
    QByteArray online(bool withOcsp, bool longTerm = true) const {
        return "TspAddress=" + tsa->url().toUtf8() + "\n" +
               (withOcsp ? "OcspAddress=" + ocsp->url().toUtf8() + "\n" : QByteArray()) +
               (longTerm ? "Level=LT\n" : "");
    }
    // Every service switched off: nothing listens at either address.
    static QByteArray offline() {
        // Uses a port just found free, so connections are refused at once. Level=LT stays set, as
        // the verification has to manage with the carried values under that setting too.
        const QByteArray dead = "http://127.0.0.1:" + QByteArray::number(quill::test::freePort());
        return "TspAddress=" + dead + "/tsa\nOcspAddress=" + dead + "/\nLevel=LT\n";
    }

    // A good answer of the centre as it stands now about serialHex, DER.
    QByteArray answerNow(const QByteArray& serialHex) {
        // Makes the answer without the OCSP server: one openssl call writes a request for the
        // serial, the other answers it from the centre's index.txt, signed with the centre's own
        // key. A revocation must therefore be entered in the index before this is called. Empty
        // when either command fails.
        const QString request = fresh("request.der"), response = fresh("response.der");
        const QString ca = fx.caDir + "/ca.pem", key = fx.caDir + "/ca-key.pem";
        if (runCommand("openssl",
                       {"ocsp", "-issuer", ca, "-serial", QString::fromLatin1("0x" + serialHex),
                        "-no_nonce", "-reqout", request}) != 0 ||
            runCommand("openssl",
                       {"ocsp", "-index", fx.caDir + "/index.txt", "-CA", ca, "-rsigner", ca,
                        "-rkey", key, "-nmin", "5", "-reqin", request, "-respout", response}) != 0)
            return {};
        return readAll(response);
    }

private slots:
    // Qt Test runs this after every row, failed ones included, so neither a setting nor a held key
    // reaches the next row.
    void cleanup() {
        deployment.reset();
        trust.reset();
        EUFinalize();
    }

    // The expected counts follow from the sources. LT carries two certificates, the signer's and
    // the centre's, and one list or answer for each source that is there. offlineCode is the
    // result of verifying with the services gone.
    void levelLtCarriesChainAndStatus_data() {
        QTest::addColumn<bool>("longTerm");
        QTest::addColumn<bool>("withOcsp");
        QTest::addColumn<bool>("withList");
        QTest::addColumn<int>("certificates");
        QTest::addColumn<int>("lists");
        QTest::addColumn<int>("answers");
        QTest::addColumn<uint>("offlineCode");
        QTest::newRow("LT, OCSP and list") << true << true << true << 2 << 1 << 1 << 0u;
        QTest::newRow("LT, list alone") << true << false << true << 2 << 1 << 0 << 0u;
        QTest::newRow("LT, OCSP alone") << true << true << false << 2 << 0 << 1 << 0u;
        // Without Level a signature carries its certificate and token only, and its status
        // is asked for on verification.
        QTest::newRow("no Level") << false << true << false << 1 << 0 << 0 << 55u;
    }
    void levelLtCarriesChainAndStatus() {
        QFETCH(bool, longTerm);
        QFETCH(bool, withOcsp);
        QFETCH(bool, withList);
        QFETCH(int, certificates);
        QFETCH(int, lists);
        QFETCH(int, answers);
        QFETCH(uint, offlineCode);
        QVERIFY(peers());
        QVERIFY(!trustFolder(withList).isEmpty());
        QVERIFY(!deploy(online(withOcsp, longTerm)).isEmpty());
        QVERIFY(holdFreshKey());
        const Signature s = signInternal("Договор 12");
        QCOMPARE(s.rc, 0u);
        const Carried c = carriedBy(s.der);
        QCOMPARE(c.certificates, certificates);
        QCOMPARE(c.lists, lists);
        QCOMPARE(c.answers, answers);

        EUFinalize(); // forgets the kept answers
        QCOMPARE(EUInitialize(), 0u);
        QVERIFY(!deploy(offline()).isEmpty());
        // The counter must stand still during verification. It belongs to the server used when
        // signing, so a request sent to the earlier address would show up here.
        const int asked = ocsp->requests();
        EU_SIGN_INFO info{};
        QByteArray content;
        QCOMPARE(verifyInternal(s.text, &content, &info), offlineCode);
        QCOMPARE(ocsp->requests(), asked);
        if (offlineCode == 0) {
            QCOMPARE(content, QByteArray("Договор 12"));
            QCOMPARE(info.bTimeStamp, 1u);
        } else {
            // Code 55 has several texts; here it must say that the service is unavailable, unlike
            // the altered answer below, which gives the same code for another reason.
            QVERIFY2(errorText(offlineCode).contains("недоступен"), qPrintable(errorText(55)));
        }
        EUFreeSignInfo(&info);
    }

    // Signing at this level fails outright instead of producing a lesser signature: 52 when there
    // is no time-stamp service, 55 when there is a token but neither OCSP nor a list to take the
    // status from.
    void levelLtNeedsTokenAndStatus_data() {
        QTest::addColumn<bool>("withTsa");
        QTest::addColumn<uint>("code");
        QTest::newRow("no TSA") << false << 52u;
        QTest::newRow("no status source") << true << 55u;
    }
    void levelLtNeedsTokenAndStatus() {
        QFETCH(bool, withTsa);
        QFETCH(uint, code);
        QVERIFY(peers());
        QVERIFY(!trustFolder(false).isEmpty());
        QVERIFY(!deploy(withTsa ? online(false) : QByteArray("Level=LT\n")).isEmpty());
        QVERIFY(holdFreshKey());
        QCOMPARE(signInternal("x").rc, code);
        QCOMPARE(signDetached({"x"}).rc, code);
        // The message has to name the setting that made the token or status necessary, so the user
        // can find it.
        QVERIFY2(errorText(code).contains("Level=LT"), qPrintable(errorText(code)));
    }

    // The carried answer decides, at the token's time, with no service to ask.
    void carriedAnswerDecides_data() {
        QTest::addColumn<int>("revokedAfterToken"); // seconds; 0: not revoked
        QTest::addColumn<bool>("alter");
        QTest::addColumn<uint>("code");
        QTest::newRow("as signed") << 0 << false << 0u;
        QTest::newRow("answer altered") << 0 << true << 55u;
        // Status is judged at the token's time. With a token of 12:00, a revocation at 11:00 gives
        // 54, while one at 13:00 leaves the signature valid, although the answer says "revoked"
        // both times.
        QTest::newRow("answer says revoked an hour before the token") << -3600 << false << 54u;
        QTest::newRow("answer says revoked an hour after the token") << 3600 << false << 0u;
    }
    void carriedAnswerDecides() {
        QFETCH(int, revokedAfterToken);
        QFETCH(bool, alter);
        QFETCH(uint, code);
        QVERIFY(peers());
        QVERIFY(!trustFolder(false).isEmpty());
        QVERIFY(!deploy(online(true)).isEmpty());
        QByteArray hex;
        QVERIFY(holdFreshKey(&hex));
        const Signature s = signInternal("carried");
        QCOMPARE(s.rc, 0u);
        const QList<QByteArray> answers = ocspValues(s.der);
        QCOMPARE(answers.size(), 1);
        QByteArray changed = s.der;
        if (alter) {
            changed = replaced(s.der, answers[0], altered(answers[0]));
        } else if (revokedAfterToken != 0) {
            // The revocation is dated from the token, not from the current clock, so the hour's
            // distance is exact. It has to be entered before answerNow() reads the index.
            const QDateTime at = tokenTime(s.der).addSecs(revokedAfterToken);
            QVERIFY(fx.runKeyTool({"revoke", "--ca", fx.caDir, "--serial", QString::fromLatin1(hex),
                                   "--date", utc(at)}));
            changed = replaced(s.der, answers[0], answerNow(hex));
        }
        // Guards the rows that expect a refusal: had replaced() found nothing to change, they
        // would be testing the untouched signature.
        QVERIFY(changed != s.der || code == 0);
        // The swapped answer must still parse inside the rebuilt signature; otherwise a refusal
        // could come from broken encoding and prove nothing about the answer.
        QCOMPARE(ocspValues(changed).size(), 1);

        EUFinalize();
        QCOMPARE(EUInitialize(), 0u);
        QVERIFY(!deploy(offline()).isEmpty());
        EU_SIGN_INFO info{};
        QCOMPARE(verifyInternal(changed.toBase64(), nullptr, &info), code);
        EUFreeSignInfo(&info);
        if (code == 54)
            QVERIFY2(errorText(54).startsWith("Сертификат подписанта отозван: "),
                     qPrintable(errorText(54)));
        if (code == 55)
            QVERIFY2(errorText(55).contains("изменено"), qPrintable(errorText(55)));
    }

    // Signed today by a key that expires tomorrow; verified two years later with every
    // service off, by the library, by the openssl command and by PKI.js.
    void outlivesItsCertificate_data() {
        QTest::addColumn<bool>("longTerm");
        QTest::addColumn<bool>("alter");
        QTest::newRow("LT") << true << false;
        QTest::newRow("LT, answer altered") << true << true;
        QTest::newRow("time-stamped only") << false << false;
    }
    // The same file goes to each judge in its own process under the shifted clock. The row without
    // Level shows why the carried values matter: its token alone is not enough once the services
    // are gone.
    void outlivesItsCertificate() {
        QFETCH(bool, longTerm);
        QFETCH(bool, alter);
        const QString referee = QStringLiteral(QUILLBOX_REFEREE_DIR);
        QVERIFY2(QFileInfo::exists(referee + "/node_modules/pkijs/package.json"),
                 "PKI.js missing: run scripts/setup-referees.sh");
        QVERIFY(peers());
        const QString trustDir = trustFolder(true);
        QVERIFY(!trustDir.isEmpty());
        QVERIFY(!deploy(online(true, longTerm)).isEmpty());
        // Valid for one more day, so signing succeeds now while the certificate has long expired
        // at the +730d of the checks.
        const QDateTime notAfter = QDateTime::currentDateTimeUtc().addDays(1);
        QByteArray hex;
        QVERIFY(holdFreshKey(&hex, {"--not-after", utc(notAfter)}));
        const Signature s = signInternal("Акт сверки");
        QCOMPARE(s.rc, 0u);
        const QDateTime stamped = tokenTime(s.der);
        QVERIFY(stamped.isValid());
        QByteArray der = s.der;
        const QList<QByteArray> answers = ocspValues(der);
        QCOMPARE(answers.size(), longTerm ? 1 : 0);
        if (alter)
            der = replaced(der, answers[0], altered(answers[0]));
        const QString signature = fresh("signature.p7s"), signer = fresh("signer.pem");
        QVERIFY(writeAll(signature, der));
        QVERIFY(writeSignerCertificate(der, signer));
        // The expected verdict for every judge below, which has to hold for the library, openssl
        // and PKI.js alike.
        const bool valid = longTerm && !alter;

        // The library, years ahead: the token's time, from the carried values alone.
        const QString offlineDeployment = deploy(offline());
        const Run library =
            yearsAhead(QStringLiteral(QUILLBOX_LTVERIFY), {signature},
                       {{"QUILLBOX_TRUST", QFile::encodeName(trustDir)},
                        {"QUILLBOX_DEPLOYMENT", QFile::encodeName(offlineDeployment)}});
        // The helper exits with 0 whenever it could do its work, even if the signature is refused;
        // the verdict is in its output, as rc=0 or rc=55.
        QVERIFY2(library.code == 0, library.said().constData());
        if (valid)
            QCOMPARE(library.out,
                     "rc=0\ntime=" + stamped.toString("yyyy-MM-ddTHH:mm:ss").toLatin1() +
                         "\nstamp=1\n");
        else
            QVERIFY2(library.out.startsWith("rc=55\n"), library.said().constData());
        if (!longTerm)
            return; // nothing carried for the referees to judge

        // openssl: the signature and its chain at the token's time with the carried lists,
        // and the carried answer about the signer.
        const QString ca = fx.caDir + "/ca.pem", answer = fresh("answer.der");
        // openssl takes the moment of checking as seconds since 1970. Without it the chain would
        // be judged by the shifted clock, at which the signer's certificate has expired.
        const QString attime = QString::number(stamped.toSecsSinceEpoch());
        const Run cms = yearsAhead("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                               signature, "-CAfile", ca, "-attime", attime,
                                               "-crl_check", "-out", fresh("content.txt")});
        // Expected to succeed for the altered answer too, since this command checks the signature,
        // the chain and the lists but not the OCSP answer; that is left to the next one.
        QVERIFY2(cms.code == 0, cms.said().constData());
        QVERIFY(writeAll(answer, ocspValues(der).value(0)));
        // The answer echoes the library's nonce; openssl's own request must carry none.
        const Run status =
            yearsAhead("openssl", {"ocsp", "-respin", answer, "-no_nonce", "-issuer", ca, "-cert",
                                   signer, "-CAfile", ca, "-attime", attime});
        QVERIFY2((status.code == 0) == valid, status.said().constData());
        // The exit code alone would not tell the reasons apart, so the text is checked as well:
        // "good" and a verified answer, or else a failure of the answer's own signature.
        QVERIFY2(valid ? status.out.contains("good\n") && !status.out.contains("revoked") &&
                             status.err.contains("Response verify OK")
                       : status.err.contains("Response Verify Failure"),
                 status.said().constData());

        // PKI.js on the same file.
        const Run pkijs = yearsAhead("node", {referee + "/referee.mjs", signature, ca});
        QVERIFY2((pkijs.code == 0) == valid, pkijs.said().constData());
        QVERIFY2(valid ? pkijs.out.startsWith("valid " +
                                              stamped.toString("yyyy-MM-ddTHH:mm:ss").toLatin1())
                       : pkijs.out.startsWith("refused: OCSP response"),
                 pkijs.said().constData());
    }

    // Offsets in days from now: -30 to -1 has ended (35), 1 to 30 has not begun (36), and -1 to 30
    // contains today (0).
    void ownKeyOutsideItsValidityRefusesToSign_data() {
        QTest::addColumn<int>("fromDays");
        QTest::addColumn<int>("untilDays");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("expired yesterday")
            << -30 << -1 << 35u << "Срок действия сертификата ключа истек: ";
        QTest::newRow("valid from tomorrow")
            << 1 << 30 << 36u << "Срок действия сертификата ключа еще не начался: ";
        QTest::newRow("valid") << -1 << 30 << 0u << "";
    }
    void ownKeyOutsideItsValidityRefusesToSign() {
        QFETCH(int, fromDays);
        QFETCH(int, untilDays);
        QFETCH(uint, code);
        QFETCH(QString, text);
        // Whole seconds, as the certificate holds them.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        const QDateTime from = now.addDays(fromDays), until = now.addDays(untilDays);
        QVERIFY(holdFreshKey(nullptr, {"--not-before", utc(from), "--not-after", utc(until)}));
        int64_t notAfter = 0;
        // Reading the key and asking for its end date succeed even outside the validity period; it
        // is signing that refuses.
        QCOMPARE(EUGetOwnCertNotAfter(&notAfter), 0u);
        QCOMPARE(qint64(notAfter), until.toSecsSinceEpoch());
        QCOMPARE(signInternal("x").rc, code);
        QCOMPARE(signDetached({"x"}).rc, code);
        if (code != 0) {
            // The message names the bound that was crossed: the end for an expired key, the start
            // for one not yet valid. It is shown as a local date, so the expected text is
            // converted from UTC.
            const QDateTime named = code == 35 ? until : from;
            QCOMPARE(errorText(code), text + named.toLocalTime().toString("dd.MM.yyyy"));
        }
    }

    void notAfterNeedsAHeldKey() {
        // An arbitrary value that must survive the failed call: without a held key the result is
        // 32 and the output stays untouched. A null pointer gives 3 even though no key is held, so
        // the argument is checked first.
        int64_t notAfter = 7;
        QCOMPARE(EUGetOwnCertNotAfter(&notAfter), 32u);
        QCOMPARE(notAfter, int64_t(7));
        QCOMPARE(EUGetOwnCertNotAfter(nullptr), 3u);
    }
};

// Entry point for a runner that combines several test classes; the result is 0 when all tests
// passed.
int runLongTermTests(int argc, char** argv) {
    TestLongTerm t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_longterm.moc"
