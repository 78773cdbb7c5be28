// quillbox-keytool as a user runs it, checked with the openssl command.
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the key tool as a child process and judges it by exit code, output and the files it leaves,
// with the openssl command as an independent reader of keys and certificates. The slots rest on
// run(), which starts a program with extra environment and standard input, and on opensslPkcs12(),
// which tries a password on a key file. initTestCase() makes the certificate centre in ca, from
// which the later slots issue their keys, so it has to succeed first. All slots share one
// temporary folder, so a new slot needs output names that no other uses.
struct Run {
    // Stays -1 when the program could not start, crashed or ran past the time limit, so a check
    // for "> 0" tells a deliberate refusal from these.
    int exitCode = -1;
    QByteArray out, err;
};

// Arguments go to the program as a list with no shell between, so spaces and Cyrillic need no
// quoting. Entries of env are laid over the inherited environment and replace variables of the
// same name, as HOME does for the demo.
Run run(const QString& program, const QStringList& args, const QMap<QString, QString>& env = {},
        const QByteArray& input = QByteArray()) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.start(program, args);
    p.write(input);
    // Ends the child's standard input. A child reading to end of file would otherwise wait until
    // the time limit; with no input it meets the end at once.
    p.closeWriteChannel();
    Run r;
    // A crashed child also counts as finished, so the exit status is tested before the exit code
    // is believed.
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// With QUILLBOX_BIN_DIR unset the path becomes "/quillbox-keytool"; the start then fails and run()
// reports -1.
QString keyTool() {
    return QString::fromLocal8Bit(qgetenv("QUILLBOX_BIN_DIR")) + "/quillbox-keytool";
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens a key file with the openssl command; the password travels in the environment.
Run opensslPkcs12(const QString& file, const QString& password, const QStringList& extra) {
    // With "-noout" in extra, openssl prints no key material and the exit code alone tells whether
    // the password opened the file.
    return run("openssl",
               QStringList{"pkcs12", "-in", file, "-passin", "env:QB_KT_PASSWORD"} + extra,
               {{"QB_KT_PASSWORD", password}});
}

} // namespace

// One object serves all slots, so the folder lives for the whole run and QTemporaryDir removes it
// with everything inside at the end.
class TestKeyTool : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Set in initTestCase(), which Qt Test calls before any data function, so
    // refusedInvocations_data() can already put it into its rows.
    QString ca;

    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        ca = path("ca");
        Run r = run(keyTool(), {"ca", "--dir", ca, "--cn", "ЦСК теста", "--org", "Тест"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(QFile::exists(ca + "/ca.pem"));
        // The mask keeps only the read and write bits of group and others; none may be left, so
        // the private key is the owner's alone.
        QCOMPARE(QFile::permissions(ca + "/ca-key.pem") &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        // A second centre in the same folder is refused; the first is kept.
        const QByteArray before = readAll(ca + "/ca.pem");
        QVERIFY(run(keyTool(), {"ca", "--dir", ca, "--cn", "Другой"}).exitCode != 0);
        QCOMPARE(readAll(ca + "/ca.pem"), before);
    }

    void helpNamesEveryCommand() {
        Run r = run(keyTool(), {"--help"});
        QCOMPARE(r.exitCode, 0);
        for (const char* word :
             {"ca", "issue", "place", "trust", "demo", "revoke", "crl", "ocsp-signer", "tsa",
              "--ocsp-url", "--crl-url", "--password-env", "--password-file"})
            QVERIFY2(r.out.contains(word), word);
        // No command at all is an error, not a request for help.
        QVERIFY(run(keyTool(), {}).exitCode != 0);
    }

    void refusedInvocations_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password");
        // A full issue command except for the serial. The "no serial" row uses it as it is; the
        // other rows append a serial, so each is refused for the one thing its name tells.
        const QStringList issue = {
            "issue",          "--ca",          ca, "--out", path("refused.pfx"), "--cn", "X",
            "--password-env", "QB_KT_PASSWORD"};
        QTest::newRow("unknown command") << QStringList{"sign"} << "pw";
        QTest::newRow("unknown option")
            << (issue + QStringList{"--serial", "1", "--colour", "r"}) << "pw";
        QTest::newRow("no serial") << issue << "pw";
        QTest::newRow("serial not hex") << (issue + QStringList{"--serial", "XYZ"}) << "pw";
        QTest::newRow("serial zero") << (issue + QStringList{"--serial", "000"}) << "pw";
        // Forty hex digits are 20 bytes. As the first bit of 0xAA is set, DER puts a zero byte in
        // front, which makes 21, and X.509 allows 20.
        QTest::newRow("serial too long")
            << (issue + QStringList{"--serial", QString(40, 'A')}) << "pw";
        QTest::newRow("empty password") << (issue + QStringList{"--serial", "1"}) << "";
        // One character over the limit: the "65 characters" row of passwordSources_data() is
        // accepted. The letter takes two bytes in UTF-8, so the 65 accepted characters are 130
        // bytes.
        QTest::newRow("66 characters")
            << (issue + QStringList{"--serial", "1"}) << QString(66, QChar(0x0416));
        QTest::newRow("no such centre")
            << QStringList{"issue",         "--ca", path("nowhere"), "--out", path("refused.pfx"),
                           "--cn",          "X",    "--serial",      "1",     "--password-env",
                           "QB_KT_PASSWORD"}
            << "pw";
        // The tool builds media/type/device, so a type of ".." would lead to media/../x, beside
        // the media folder instead of inside it.
        QTest::newRow("place outside the media root")
            << QStringList{"place",  "--key", ca + "/ca.pem", "--media", path("media"),
                           "--type", "..",    "--device",     "x"}
            << "pw";
    }
    void refusedInvocations() {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        Run r = run(keyTool(), args, {{"QB_KT_PASSWORD", password}});
        // Greater than 0, not just different from 0: run() gives -1 for a crash or a timeout, and
        // neither is a refusal.
        QVERIFY(r.exitCode > 0);
        QVERIFY(!r.err.isEmpty());
        // The issue rows all name this one file, so a file left by one row would fail the rows
        // after it too.
        QVERIFY(!QFile::exists(path("refused.pfx")));
    }

    void passwordSources_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("password");
        QTest::newRow("environment") << "env" << QString("Пароль из окружения");
        QTest::newRow("file") << "file" << QString("file-secret");
        QTest::newRow("standard input") << "stdin" << QString("stdin-секрет");
        QTest::newRow("65 characters") << "env" << QString(65, QChar(0x0416));
    }
    // Issues a key with the password from one source, then has openssl open it with the same text.
    // This proves from outside that the tool neither changed the encoding nor kept the line end.
    void passwordSources() {
        QFETCH(QString, source);
        QFETCH(QString, password);
        // Each row writes its own file, since the tool refuses to replace an existing one without
        // --force.
        const QString out = path(QString("key-%1.pfx").arg(QTest::currentDataTag()));
        QStringList args = {"issue", "--ca", ca, "--out", out, "--serial", "1F", "--cn", "Ключ"};
        QMap<QString, QString> env;
        QByteArray input;
        if (source == "env") {
            args << "--password-env"
                 << "QB_KT_PASSWORD";
            env.insert("QB_KT_PASSWORD", password);
        } else if (source == "file") {
            QFile f(path("password.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The line end must not become part of the password: openssl is later given the text
            // without it.
            f.write(password.toUtf8() + "\n");
            f.close();
            args << "--password-file" << path("password.txt");
        } else {
            // Neither password option is passed here, which makes the tool read standard input.
            input = password.toUtf8() + "\n";
        }
        Run r = run(keyTool(), args, env, input);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(!r.out.contains(password.toUtf8()) && !r.err.contains(password.toUtf8()));
        QCOMPARE(QFile::permissions(out) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        QCOMPARE(opensslPkcs12(out, password, {"-noout"}).exitCode, 0);
        // The wrong password has to fail, or the success above would say nothing about the
        // password.
        QVERIFY(opensslPkcs12(out, password + "x", {"-noout"}).exitCode != 0);
        // An existing key file is kept unless --force.
        const QByteArray before = readAll(out);
        QVERIFY(run(keyTool(), args, env, input).exitCode != 0);
        QCOMPARE(readAll(out), before);
    }

    // A key written again (--force) onto a full disk: refused, and the key file there before
    // is still whole; no temporary file is left.
    void fullDiskKeepsTheKeyFile() {
        const QString small = path("small");
        QVERIFY(QDir().mkpath(small));
        const quill::test::SmallDisk disk(small, "16k");
        // Where the small disk cannot be mounted the test is skipped with the reason, not failed.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        const QString out = small + "/key.pfx";
        const QStringList args = {"issue",         "--ca", ca,         "--out", out,
                                  "--cn",          "Диск", "--serial", "2E",    "--password-env",
                                  "QB_KT_PASSWORD"};
        const QMap<QString, QString> env = {{"QB_KT_PASSWORD", "pw-2"}};
        // The first issue runs while there is still room and makes the file that must survive the
        // second.
        Run r = run(keyTool(), args, env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QByteArray before = readAll(out);
        {
            // Unbuffered, because a buffered QFile counts bytes as written before the disk has
            // taken them, and the loops would miss the moment it is full. The inner scope closes
            // the file before the tool runs again.
            QFile filler(small + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(1024, 'f');
            while (filler.write(block) == block.size()) {
            }
            // Blocks of 1024 bytes stop at the first short write; single bytes then use up what is
            // left, so that no new data fits.
            while (filler.write("f", 1) == 1) {
            }
        }
        r = run(keyTool(), args + QStringList{"--force"}, env);
        QVERIFY(r.exitCode != 0);
        // The system's text for a full disk shows that the refusal has this cause and no other.
        QVERIFY2(r.err.contains("No space left on device"), r.err.constData());
        QCOMPARE(readAll(out), before);
        // Hidden files are listed too, so a temporary file with a leading dot would show up.
        // entryList() sorts by name, hence this order.
        QCOMPARE(QDir(small).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"filler", "key.pfx"}));
        QCOMPARE(opensslPkcs12(out, "pw-2", {"-noout"}).exitCode, 0);
    }

    void issuedKeyIsStandardPkcs12WithTheSubject() {
        const QString out = path("subject.pfx");
        const QString pem = path("subject.pem");
        Run r = run(keyTool(),
                    {"issue",
                     "--ca",
                     ca,
                     "--out",
                     out,
                     "--cert-out",
                     pem,
                     "--serial",
                     "00C0FFEE",
                     "--cn",
                     "Коваль Олег",
                     "--org",
                     "ООО Порт",
                     "--ou",
                     "Склад",
                     "--title",
                     "Кладовщик",
                     "--state",
                     "Одесская",
                     "--locality",
                     "Южный",
                     "--email",
                     "o@example.com",
                     "--edrpou",
                     "87654321",
                     "--drfo",
                     "0123456789",
                     "--dns",
                     "portal.example",
                     "--password-env",
                     "QB_KT_PASSWORD"},
                    {{"QB_KT_PASSWORD", "pw-1"}});
        QVERIFY2(r.exitCode == 0, r.err.constData());

        // openssl writes the -info description to standard error, so the checks below read err,
        // not out.
        Run info = opensslPkcs12(out, "pw-1", {"-info", "-noout"});
        QCOMPARE(info.exitCode, 0);
        QVERIFY2(info.err.contains("MAC: sha256"), info.err.constData());
        QVERIFY(info.err.contains("PBES2, PBKDF2, AES-256-CBC"));
        // RC2 and 3DES are the ciphers of older PKCS #12 files; neither may protect any part of
        // this one.
        QVERIFY(!info.err.contains("RC2") && !info.err.contains("3DES"));

        // The utf8 name option prints Cyrillic as it is; without it openssl would escape the bytes
        // and the comparison below would not match.
        Run x = run("openssl", {"x509", "-in", pem, "-noout", "-serial", "-subject", "-nameopt",
                                "utf8,sep_semi_plus_space", "-ext", "subjectAltName"});
        QCOMPARE(x.exitCode, 0);
        const QString text = QString::fromUtf8(x.out);
        // The serial 00C0FFEE comes back without its leading zeros, as it is a number, while
        // 0123456789 keeps its zero, as it is text. The two dotted numbers carry the values of
        // --edrpou and --drfo. The address is expected twice, in the subject and among the
        // alternative names.
        for (const char* part :
             {"serial=C0FFEE", "CN=Коваль Олег", "O=ООО Порт", "OU=Склад", "title=Кладовщик",
              "ST=Одесская", "L=Южный", "emailAddress=o@example.com",
              "1.2.804.2.1.1.1.11.1.4.2.1=87654321", "1.2.804.2.1.1.1.11.1.4.1.1=0123456789",
              "DNS:portal.example", "email:o@example.com"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(text));
        // Checks the chain up to the centre and also that the certificate may be used for S/MIME
        // signing.
        QCOMPARE(run("openssl", {"verify", "-purpose", "smimesign", "-CAfile", ca + "/ca.pem", pem})
                     .exitCode,
                 0);
    }

    void placeAndTrustLayOutFolders() {
        const QString key = path("placed.pfx");
        QCOMPARE(run(keyTool(),
                     {"issue", "--ca", ca, "--out", key, "--serial", "2", "--cn", "P",
                      "--password-env", "QB_KT_PASSWORD"},
                     {{"QB_KT_PASSWORD", "pw"}})
                     .exitCode,
                 0);
        Run r = run(keyTool(), {"place", "--key", key, "--media", path("media"), "--type", "Флешка",
                                "--device", "Диск 1"});
        QCOMPARE(r.exitCode, 0);
        // The file is called Key-6.dat whatever the source was called; type and device become the
        // two folder levels, spaces and Cyrillic included.
        const QString placed = path("media/Флешка/Диск 1/Key-6.dat");
        QCOMPARE(QString::fromUtf8(r.out.trimmed()), placed);
        QCOMPARE(readAll(placed), readAll(key));

        r = run(keyTool(), {"trust", "--ca", ca, "--trust", path("trust")});
        QCOMPARE(r.exitCode, 0);
        const QStringList trusted = QDir(path("trust")).entryList(QDir::Files);
        // The name of the trusted file is left open, only their number is fixed. A mismatch
        // returns here, before first() could be called on an empty list.
        QCOMPARE(trusted.size(), 1);
        QCOMPARE(readAll(path("trust/") + trusted.first()), readAll(ca + "/ca.pem"));
    }

    void demoIsCompleteAndKeptOnRerun_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("documented default") << QString();
        QTest::newRow("from QUILLBOX_DEMO_PASSWORD") << QString("демо-пароль");
    }
    void demoIsCompleteAndKeptOnRerun() {
        QFETCH(QString, password);
        // A home of its own for each row keeps the two demos apart and leaves the real home of
        // whoever runs the test untouched.
        const QString home = path(QString("home-%1").arg(QTest::currentDataTag()));
        QMap<QString, QString> env = {{"HOME", home}, {"QUILLBOX_DEMO_PASSWORD", password}};
        Run first = run(keyTool(), {"demo"}, env);
        QVERIFY2(first.exitCode == 0, first.err.constData());
        const QString demo = home + "/.local/share/quillbox/demo";
        const QString key = demo + "/Key-6.dat";
        const QString media = demo + "/media/USB/DEMO/Key-6.dat";
        QCOMPARE(readAll(media), readAll(key));
        QCOMPARE(QDir(home + "/.local/share/quillbox/trust").entryList(QDir::Files).size(), 1);
        const QString expected = password.isEmpty() ? QString("quillbox-demo") : password;
        QCOMPARE(opensslPkcs12(key, expected, {"-noout"}).exitCode, 0);
        QVERIFY(!first.out.contains(expected.toUtf8()));

        const QByteArray caBefore = readAll(demo + "/ca/ca.pem");
        const QByteArray keyBefore = readAll(key);
        Run second = run(keyTool(), {"demo"}, env);
        QCOMPARE(second.exitCode, 0);
        QVERIFY(second.out.contains("(kept)"));
        QCOMPARE(readAll(demo + "/ca/ca.pem"), caBefore);
        // A key file made anew would differ in its random salts, so equal bytes show that the
        // second run did not issue the key again.
        QCOMPARE(readAll(key), keyBefore);
    }
};

// Makes a main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestKeyTool)
#include "tst_keytool.moc"
