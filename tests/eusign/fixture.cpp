/*
 * Prepares the certificate authorities, key files and media folders that tests work on, and
 * provides helpers for code pages and child processes. Fixture::setUp runs the key tool in stages:
 * authorities first, then keys issued by them, then copies of those keys placed on media. Each
 * stage reads files the previous one wrote, so the order must stay, and the first failing tool run
 * ends the setup with false. The text helpers all go through one iconv wrapper.
 */
#include "fixture.h"

#include "KeyToolRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <iconv.h>

namespace {

// Converts the whole buffer in one iconv call. An unknown code page or a character iconv rejects
// gives an empty array, which callers cannot tell from the result for empty input.
QByteArray convert(const QByteArray& in, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QByteArray();
    // Four bytes for each input byte leave room for growth from a one-byte page to UTF-8; the
    // extra 4 keep the buffer non-empty for empty input.
    QByteArray out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Closed before rc is examined, so the failure path releases the descriptor too.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return QByteArray();
    // dstLeft is the unused room. "Привет" is 12 bytes in UTF-8, so the buffer has 52; a one-byte
    // Cyrillic page fills 6, leaves 46, and 52 - 46 = 6 remain.
    out.truncate(out.size() - static_cast<int>(dstLeft));
    return out;
}

} // namespace

QByteArray toAnsi(const QString& text, const char* codePage) {
    return convert(text.toUtf8(), "UTF-8", codePage);
}

QString fromAnsi(const char* text, const char* codePage) {
    if (!text)
        return QString();
    return QString::fromUtf8(convert(QByteArray(text), codePage, "UTF-8"));
}

QByteArray TestKey::passwordAnsi() const {
    return toAnsi(QString::fromUtf8(passwordUtf8));
}

// Gives the program's exit code, or -1 if it did not start, crashed or ran past 60 seconds. On -1
// out is left untouched; a non-zero exit code still fills it.
int runCommand(const QString& program, const QStringList& args,
               const QList<QPair<QString, QByteArray>>& env, QByteArray* out) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Laid over the inherited environment: an entry replaces a variable of the same name, the rest
    // pass through.
    for (const auto& kv : env)
        e.insert(kv.first, QString::fromUtf8(kv.second));
    p.setProcessEnvironment(e);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

bool Fixture::runKeyTool(const QStringList& args, const QByteArray& password,
                         QString* error) const {
    // The qualified name is needed: a plain runKeyTool would find this member and call itself.
    return quill::test::runKeyTool(args, password, error);
}

bool Fixture::setUp(QString* error) {
    if (!dir.isValid()) {
        *error = "no temporary folder";
        return false;
    }
    caDir = path("ca");
    foreignCaDir = path("foreign-ca");
    trustDir = path("trust");
    emptyTrustDir = path("trust-empty");
    mediaRoot = path("media");
    // Created here and left empty, unlike trustDir, which the trust step below fills.
    QDir().mkpath(emptyTrustDir);

    // Only paths and passwords so far; the files appear when the issue step runs for each key.
    full = {path("full.p12"), QString("Пароль-1").toUtf8()};
    minimal = {path("minimal.pfx"), "secret"};
    foreign = {path("foreign.pfx"), "secret"};
    // These two passwords differ in length by one byte, 65 against 64, to cover both sides of that
    // length.
    pw65 = {path("pw65.pfx"), QByteArray(65, 'x')};
    pw64 = {path("pw64.pfx"), QByteArray(64, 'y')};

    // The trust step needs caDir to exist, so it follows the ca steps. It is run for caDir alone;
    // the foreign authority is not added to trustDir.
    const QList<QStringList> steps = {
        {"ca", "--dir", caDir, "--cn", "Тестовый ЦСК", "--org", "Тест", "--country", "UA"},
        {"ca", "--dir", foreignCaDir, "--cn", "Чужой ЦСК"},
        {"trust", "--ca", caDir, "--trust", trustDir},
    };
    for (const QStringList& s : steps) {
        if (!runKeyTool(s, QByteArray(), error))
            return false;
    }
    // Quotes in the organisation, a comma in the street and Cyrillic values check that such text
    // survives; as separate list items they need no shell quoting.
    const QStringList fullSubject = {"--serial",     "0A1B2C",
                                     "--cn",         "Сидоренко Анна Петровна",
                                     "--surname",    "Сидоренко",
                                     "--given-name", "Анна Петровна",
                                     "--org",        "ООО \"Порт\"",
                                     "--ou",         "Бухгалтерия",
                                     "--title",      "Главный бухгалтер",
                                     "--state",      "Одесская область",
                                     "--locality",   "Одесса",
                                     "--email",      "anna@example.com",
                                     "--edrpou",     "12345678",
                                     "--drfo",       "1234567890",
                                     "--street",     "ул. Морская, 1",
                                     "--phone",      "+380481234567",
                                     "--dns",        "a.example,b.example",
                                     "--country",    "UA"};
    struct Issue {
        // Points at the fixture's own members, which outlive this list.
        const TestKey* key;
        QString ca;
        QStringList subject;
    };
    const QList<Issue> issues = {
        {&full, caDir, fullSubject},
        {&minimal, caDir, {"--serial", "5", "--cn", "Minimal"}},
        {&foreign, foreignCaDir, {"--serial", "77", "--cn", "Stranger"}},
        {&pw65, caDir, {"--serial", "65", "--cn", "Long password"}},
        {&pw64, caDir, {"--serial", "64", "--cn", "Password of 64"}},
    };
    for (const Issue& i : issues) {
        QStringList args = {"issue", "--ca", i.ca, "--out", i.key->file};
        if (!runKeyTool(args + i.subject, i.key->passwordUtf8, error))
            return false;
    }
    // Media: USB/1-empty (nothing), USB/2-pfx (a.pfx and Key-6.dat), USB/3-jsk (b.dat and
    // z.jsk), USB/4-pw65, USB/5-pw64, Диск/Флешка-1.
    struct Place {
        QString key, type, device, name;
    };
    // One key may sit in several places under other names: full.p12 appears as Key-6.dat and as
    // b.dat. The foreign key is placed on no medium.
    const QList<Place> places = {
        {minimal.file, "USB", "2-pfx", "a.pfx"},       {full.file, "USB", "2-pfx", "Key-6.dat"},
        {full.file, "USB", "3-jsk", "b.dat"},          {minimal.file, "USB", "3-jsk", "z.jsk"},
        {pw65.file, "USB", "4-pw65", "Key-6.dat"},     {pw64.file, "USB", "5-pw64", "Key-6.dat"},
        {minimal.file, "Диск", "Флешка-1", "key.p12"},
    };
    for (const Place& p : places) {
        if (!runKeyTool({"place", "--key", p.key, "--media", mediaRoot, "--type", p.type,
                         "--device", p.device, "--name", p.name},
                        QByteArray(), error))
            return false;
    }
    // No key is placed on this device, so its folder is made by hand; the text file shows that a
    // file alone does not make a key.
    QDir().mkpath(mediaRoot + "/USB/1-empty");
    QFile note(mediaRoot + "/USB/1-empty/readme.txt");
    return note.open(QIODevice::WriteOnly) && note.write("not a key") > 0;
}
