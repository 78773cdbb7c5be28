// The journal's file for support: whole UTF-8 lines, rotation by size over five files, its
// place by the environment, and a disk that is full or a place that cannot be written,
// which drop lines and say so once, never stopping anybody.
#include "SmallDisk.h"
#include "SupportLog.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using namespace quill;
using quill::test::SmallDisk;

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class SupportLogTest : public QObject {
    Q_OBJECT
private slots:
    void rotatesBySizeOverFiveFiles() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state/quillbox/journal.log"));
        SupportLog log(path);
        // About 6.5 MiB of two-byte letters: more than the five files hold.
        const QString body(1000, QChar(u'ж'));
        const int lines = 3300;
        for (int i = 0; i < lines; ++i)
            log.append(QStringLiteral("%1 %2").arg(i, 5, 10, QLatin1Char('0')).arg(body));
        QVERIFY(!QFile::exists(path + QStringLiteral(".5")));
        int expected = -1;
        for (int n = SupportLog::kFiles - 1; n >= 0; --n) {
            const QString name = n ? path + QLatin1Char('.') + QString::number(n) : path;
            const QByteArray bytes = contents(name);
            QVERIFY2(!bytes.isEmpty(), qPrintable(name));
            QVERIFY(bytes.size() <= SupportLog::kMaxBytes);
            QVERIFY(bytes.endsWith('\n'));
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString text = utf8(bytes);
            QVERIFY(!utf8.hasError());
            // Whole lines, in order across the files, none missing between them.
            for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const int number = line.left(5).toInt();
                if (expected >= 0)
                    QCOMPARE(number, expected);
                expected = number + 1;
                QCOMPARE(line.mid(6), body);
            }
        }
        QCOMPARE(expected, lines);
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void placeFromTheEnvironment_data() {
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected"); // below HOME when relative
        QTest::newRow("named") << "/srv/log/q.log"
                               << "/state"
                               << "/srv/log/q.log";
        QTest::newRow("XDG_STATE_HOME") << ""
                                        << "/state"
                                        << "/state/quillbox/journal.log";
        QTest::newRow("relative XDG_STATE_HOME ignored") << ""
                                                         << "state"
                                                         << ".local/state/quillbox/journal.log";
        QTest::newRow("default") << ""
                                 << ""
                                 << ".local/state/quillbox/journal.log";
    }
    void placeFromTheEnvironment() {
        QFETCH(QString, named);
        QFETCH(QString, state);
        QFETCH(QString, expected);
        const QByteArray savedNamed = qgetenv("QUILLBOX_JOURNAL_LOG");
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const auto set = [](const char* name, const QString& value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value.toUtf8());
        };
        set("QUILLBOX_JOURNAL_LOG", named);
        set("XDG_STATE_HOME", state);
        const QString path = SupportLog::defaultPath();
        set("QUILLBOX_JOURNAL_LOG", QString::fromUtf8(savedNamed));
        set("XDG_STATE_HOME", QString::fromUtf8(savedState));
        QCOMPARE(path, QDir::isRelativePath(expected) ? QDir::home().filePath(expected) : expected);
    }

    // A place that cannot be a file: one notice, and the lines go on to nowhere.
    void unwritablePlaceSaysOnce() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SupportLog log(dir.filePath(QStringLiteral("file/journal.log")));
        QStringList notices;
        log.notice = [&](const QString& text) { notices << text; };
        for (int i = 0; i < 5; ++i)
            log.append(QStringLiteral("строка"));
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.at(0).startsWith(QStringLiteral("Протокол не записывается в файл ") +
                                         dir.filePath(QStringLiteral("file/journal.log"))));
    }

    // A real full disk (a small tmpfs; root only): no half line, one notice, and once there
    // is room the file says how many lines it missed.
    void fullDiskDropsLinesAndSaysOnce() {
        QTemporaryDir dir;
        const SmallDisk disk(dir.path(), QStringLiteral("16k"));
        if (!disk.mounted())
            QSKIP(qPrintable(disk.why()));
        const QString path = dir.filePath(QStringLiteral("journal.log"));
        SupportLog log(path);
        QStringList notices;
        log.notice = [&](const QString& text) { notices << text; };
        const QString line(300, QChar(u'л'));
        int written = 0;
        while (notices.isEmpty() && written < 1000) {
            log.append(line);
            ++written;
        }
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.at(0).contains(path) &&
                     notices.at(0).contains(QStringLiteral("недостаточно места на диске")),
                 qPrintable(notices.at(0)));
        for (int i = 0; i < 4; ++i)
            log.append(line);
        QCOMPARE(notices.size(), 1);
        const QByteArray full = contents(path);
        QVERIFY(full.endsWith('\n'));
        QCOMPARE(full.count('\n'), written - 1);

        // Room again: a few lines of the old ones go.
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::ReadWrite));
        const qint64 keep = full.indexOf('\n', full.size() / 2) + 1;
        QVERIFY(cut.resize(keep));
        cut.close();
        log.append(QStringLiteral("снова"));
        const QString after = QString::fromUtf8(contents(path).mid(keep));
        QCOMPARE(after, QStringLiteral("(строк протокола не записано: 5)\nснова\n"));
    }
};

QTEST_GUILESS_MAIN(SupportLogTest)
#include "tst_supportlog.moc"
