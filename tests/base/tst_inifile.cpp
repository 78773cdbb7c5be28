// The deployment file's grammar: each row a file's text and the value one key must read as.
#include "IniFile.h"
#include "ManualExample.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using quill::IniFile;

// Checks how IniFile turns text into sections, keys and values. The grammar test is table driven:
// grammar_data supplies a small text with a section and key to look up, and grammar parses it
// through valueIn and compares presence first, then the value. Two further tests read the manual's
// example and a real file on disk, where section order, merging and lookup without a section are
// checked.
class TestIniFile : public QObject {
    Q_OBJECT

    static std::optional<std::string> valueIn(const QByteArray& text, const char* section,
                                              const char* key) {
        // The view borrows the bytes of text, which outlives the call. The parsed file is a
        // temporary, so the result is returned as a string that owns its characters.
        return IniFile::parse(std::string_view(text.constData(), size_t(text.size())))
            .value(section, key);
    }

private slots:
    void grammar_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("value");
        // An absent key and an empty value are different results, hence the separate present flag;
        // when it is false, the value given in the row is not compared.
        const auto row = [](const char* name, const char* text, const char* section,
                            const char* key, bool present, const char* value) {
            QTest::newRow(name) << QByteArray(text) << QByteArray(section) << QByteArray(key)
                                << present << QByteArray(value);
        };
        row("plain", "[s]\nk=v\n", "s", "k", true, "v");
        row("blanks around =", "[s]\n  k \t=  v w \t\n", "s", "k", true, "v w");
        row("; after a value", "[s]\nk=http://h/     ; comment\n", "s", "k", true, "http://h/");
        row("# after a value", "[s]\nk=http://h/\t# comment\n", "s", "k", true, "http://h/");
        // A comment mark counts only after a blank. Here the semicolon touches the text before it
        // and stays, as does the # of the URL fragment in the next row.
        row("; inside a value", "[s]\nk=pa;ss\n", "s", "k", true, "pa;ss");
        row("# inside a value", "[s]\nk=http://h/#part\n", "s", "k", true, "http://h/#part");
        // The key is present with an empty value, not missing.
        row("value only a comment", "[s]\nk=   ; none\n", "s", "k", true, "");
        row("empty value", "[s]\nk=\n", "s", "k", true, "");
        row("; comment line", "[s]\n; k=v\n", "s", "k", false, "");
        row("# comment line", "[s]\n  # k=v\n", "s", "k", false, "");
        row("CR LF", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", true, "v");
        row("CR LF, last line", "[s]\r\nk=v\r\n", "s", "k", true, "v");
        row("no line end at the end", "[s]\nk=v", "s", "k", true, "v");
        // If the mark were not skipped, the first line would not begin with a bracket and section
        // s would not be found.
        row("byte order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", true, "v");
        // Quotes protect comment marks and the trailing blank, and are themselves removed.
        row("quoted", "[s]\nk=\"a ; b # c \"  ; comment\n", "s", "k", true, "a ; b # c ");
        row("quoted, no escapes", "[s]\nk=\"C:\\Program Files\\m.dll\"\n", "s", "k", true,
            "C:\\Program Files\\m.dll");
        // Quotes are removed only when they enclose the whole value; here and in the next row they
        // stay as ordinary characters.
        row("quote not closed", "[s]\nk=\"open\n", "s", "k", true, "\"open");
        row("text after the quotes", "[s]\nk=\"a\" b\n", "s", "k", true, "\"a\" b");
        row("section case", "[Signing]\nk=v\n", "signing", "k", true, "v");
        row("key case", "[s]\nOcspAddress=v\n", "s", "ocspaddress", true, "v");
        row("blanks in brackets", "[ s ]  ; c\nk=v\n", "s", "k", true, "v");
        row("other section", "[t]\nk=v\n", "s", "k", false, "");
        // Keys ahead of the first header belong to the section with the empty name.
        row("before any section", "k=v\n[s]\n", "", "k", true, "v");
        row("section ends at the next", "[s]\n[t]\nk=v\n", "s", "k", false, "");
        row("section again", "[s]\na=1\n[t]\n[s]\nk=v\n", "s", "k", true, "v");
        // Keys match regardless of case, so K=2 repeats k, and the earlier line wins.
        row("first line counts", "[s]\nk=1\nK=2\n", "s", "k", true, "1");
        row("= in the value", "[s]\nk=http://h/q?a=1&b=2\n", "s", "k", true, "http://h/q?a=1&b=2");
        // The line without = is skipped. Taken as an empty k, it would win as the first line and
        // hide v.
        row("line without =", "[s]\nk\nk=v\n", "s", "k", true, "v");
        row("no key", "[s]\n=v\n", "s", "", false, "");
        row("scrambled hexadecimal", "[servers]\nnormal1=4A5E5E5A\n", "servers", "normal1", true,
            "4A5E5E5A");
        row("UTF-8 kept", "[s]\nk=Київ\n", "s", "k", true, "Київ");
    }
    void grammar() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(bool, present);
        QFETCH(QByteArray, value);
        const auto got = valueIn(text, section.constData(), key.constData());
        // QCOMPARE returns on a mismatch, so the optional is dereferenced below only when it holds
        // a value.
        QCOMPARE(got.has_value(), present);
        if (present)
            QCOMPARE(QByteArray::fromStdString(*got), value);
    }

    // The manual's example, as it stands there, reads as it means.
    void manualExample() {
        const QByteArray text = quill::test::manualSigningExample().toUtf8();
        // Makes sure the example still contains a comment, so the compares below also prove that
        // comments are cut off.
        QVERIFY(text.contains("; OCSP responder"));
        const auto value = [&](const char* key) {
            return QByteArray::fromStdString(valueIn(text, "signing", key).value_or("(none)"));
        };
        QCOMPARE(value("TspAddress"), QByteArray("http://127.0.0.1:8318/ https://localhost:8319/"));
        QCOMPARE(value("OcspAddress"),
                 QByteArray("http://127.0.0.1:8317/ https://localhost:8316/"));
        QCOMPARE(value("NetworkTimeout"), QByteArray("5000"));
        QCOMPARE(value("Level"), QByteArray("LT"));
        QCOMPARE(value("Proxy"), QByteArray());
    }

    void readsAFileAndSectionsInOrder() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("файл.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Two headers differing only in case form one section. The second normal1 is dropped in
        // favour of a, normal2 stays out as it belongs to signing, and the rest keep file order.
        f.write("[servers]\r\nnormal1=a ; one\r\nPkcs11Module=/m.so\r\n[signing]\r\nnormal2=b\r\n"
                "[SERVERS]\r\ndeveloper1=\"c\"\r\nnormal1=x\r\n");
        // Closing flushes the buffered text to disk before IniFile reads it.
        f.close();
        const IniFile file = IniFile::read(path.toUtf8().toStdString());
        const std::vector<std::pair<std::string, std::string>> servers = {
            {"normal1", "a"}, {"Pkcs11Module", "/m.so"}, {"developer1", "c"}};
        QVERIFY(file.section("servers") == servers);
        // Searches without naming a section, again ignoring case.
        QCOMPARE(QByteArray::fromStdString(file.anyValue("pkcs11module").value_or("")),
                 QByteArray("/m.so"));
        // A file that does not exist reads as one with no entries.
        QVERIFY(IniFile::read(dir.filePath(QStringLiteral("none.ini")).toStdString())
                    .entries()
                    .empty());
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
