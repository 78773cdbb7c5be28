// Opening a store file that may not be usable as it is, with the store's tries scripted: what
// is moved aside and kept, what is made afresh, how often the store is asked to try, and the
// text the user is told.
#include "StoreRecovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

using namespace quill;
using Opened = StoreRecovery::Opened;

// Qt Test keeps the table's cells as QVariant, so a list of this enum must be known to the
// meta-type system before addColumn and QFETCH can use it. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QList<Opened>)

namespace {

// A fixed clock makes the name of the moved file predictable: this moment gives the suffix
// 20240102-030405.
const QDateTime kFound(QDate(2024, 1, 2), QTime(3, 4, 5));
const QByteArray kOldBytes("not a store at all");

// Gives -1 when the path cannot be examined, so a missing file never passes for one with the right
// mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A file that cannot be opened and an empty one both give an empty array. It is therefore compared
// only with bytes known not to be empty.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held, and a partial write counts as failure.
bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// One test body runs once for each row of the table. The clock, the tries and, in some rows, the
// creation of the file are replaced, while moving aside is done on real files in a folder made for
// that row.
class TestStoreRecovery : public QObject {
    Q_OBJECT
private slots:
    void recovers_data() {
        QTest::addColumn<QString>("before");      // none, file, folder, file+blocked aside
        QTest::addColumn<int>("createErrno");     // 0: the real creation
        QTest::addColumn<QList<Opened>>("tries"); // what the store's tries find, in turn
        QTest::addColumn<QList<bool>>("asked");   // the read-only flag of each try made
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("trouble"); // in the text the user is told; empty: none
        QTest::addColumn<bool>("movedAside");
        QTest::addColumn<QString>("error");
        using L = QList<Opened>;
        using B = QList<bool>;
        // The number of entries in asked is the number of tries allowed, so a row checks both that
        // a needed try is made and that no further one follows.
        QTest::newRow("new file") << "none" << 0 << L{Opened::Ok} << B{false} << true << QString()
                                  << false << QString();
        QTest::newRow("damaged: aside, then a fresh one")
            << "file" << 0 << L{Opened::Damaged, Opened::Ok} << B{false, false} << true
            << "не читается" << true << QString();
        // The second Damaged ends the matter: the fresh file is not moved aside in its turn, and
        // there is no third try.
        QTest::newRow("damaged, the fresh one too")
            << "file" << 0 << L{Opened::Damaged, Opened::Damaged} << B{false, false} << false
            << "не читается" << true << QString();
        // A folder is recognised before the store is asked at all. The single try is already the
        // one on the fresh file.
        QTest::newRow("a folder in its place") << "folder" << 0 << L{Opened::Ok} << B{false} << true
                                               << "не читается" << true << QString();
        // A lock says nothing about the state of the file, so it must stay where it is, and the
        // user is told that another process has it.
        QTest::newRow("locked: nothing moved, no second try")
            << "file" << 0 << L{Opened::Locked} << B{false} << false << "занят другим процессом"
            << false << QString();
        // Creation failing with EROFS or EACCES while the file exists leads to a try with the
        // read-only flag set, not to an error.
        QTest::newRow("read-only") << "file" << EROFS << L{Opened::Ok} << B{true} << true
                                   << "только для чтения" << false << QString();
        QTest::newRow("read-only and damaged: left as it is")
            << "file" << EACCES << L{Opened::Damaged} << B{true} << false << QString() << false
            << QString();
        // With no file and no room to make one there is nothing to open, so the store is never
        // asked and only the error text is filled.
        QTest::newRow("cannot be created") << "none" << ENOSPC << L{} << B{} << false << QString()
                                           << false << "cannot open the store file";
        QTest::newRow("cannot be moved aside")
            << "file+blocked aside" << 0 << L{Opened::Damaged} << B{false} << false << QString()
            << false << "cannot move the damaged store aside";
    }

    void recovers() {
        QFETCH(QString, before);
        QFETCH(int, createErrno);
        QFETCH(QList<Opened>, tries);
        QFETCH(QList<bool>, asked);
        QFETCH(bool, opened);
        QFETCH(QString, trouble);
        QFETCH(bool, movedAside);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("settings.db"));
        const QString aside = path + QStringLiteral(".damaged-20240102-030405");
        // The prefix also covers the row with the blocked aside, which needs the same old file and
        // journal.
        if (before.startsWith(QLatin1String("file"))) {
            QVERIFY(write(path, kOldBytes));
            QVERIFY(write(path + QStringLiteral("-journal"), "journal"));
        } else if (before == QLatin1String("folder")) {
            // The inner folder marks the original, so that it can be recognised after the move.
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        }
        if (before.endsWith(QLatin1String("blocked aside")))
            QVERIFY(QDir().mkpath(aside + QStringLiteral("/full"))); // a file cannot go there

        StoreRecovery recovery(path);
        recovery.now = [] { return kFound; };
        // The replacement fails the way a system call does, by leaving the reason in errno. With 0
        // the member is left alone and a real file is created.
        if (createErrno != 0)
            recovery.createFile = [createErrno](const QByteArray&) {
                errno = createErrno;
                return false;
            };
        QList<bool> made;
        const StoreRecovery::Outcome outcome = recovery.open([&](bool readOnly) {
            made << readOnly;
            // The flag has been added already, so the current try has index size minus one: the
            // second call reads tries.at(1). A call beyond the script gets Failed instead of
            // reading past the end, and the comparison of made with asked then reports it.
            return made.size() <= tries.size() ? tries.at(made.size() - 1) : Opened::Failed;
        });

        QCOMPARE(made, asked);
        QCOMPARE(outcome.opened, opened);
        // The expected flag follows from the errno alone: ENOSPC and a successful creation both
        // mean that the store is not read-only.
        QCOMPARE(outcome.readOnly, createErrno == EROFS || createErrno == EACCES);
        if (trouble.isEmpty())
            QVERIFY2(outcome.trouble.isEmpty(), qPrintable(outcome.trouble));
        else
            QVERIFY2(outcome.trouble.contains(trouble) && outcome.trouble.contains(path),
                     qPrintable(outcome.trouble));
        QCOMPARE(outcome.error, error);
        if (movedAside) {
            // Kept beside under the time it was found, its journal with it; the user is told
            // where.
            QVERIFY(outcome.trouble.contains(aside));
            if (before == QLatin1String("folder")) {
                // The folder must have been moved whole, with its contents, not emptied or
                // replaced.
                QVERIFY(QFileInfo(aside + QStringLiteral("/inside")).isDir());
            } else {
                QCOMPARE(contents(aside), kOldBytes);
                QCOMPARE(contents(aside + QStringLiteral("-journal")), QByteArray("journal"));
            }
            // The fresh file: empty, ours alone.
            QVERIFY(QFileInfo(path).isFile());
            // The scripted tries write nothing, so a size of 0 shows that the file was made by the
            // recovery itself and holds no old bytes.
            QCOMPARE(QFileInfo(path).size(), 0);
            QCOMPARE(modeOf(path), 0600);
        } else if (before.startsWith(QLatin1String("file"))) {
            // Whatever the outcome, a file that was not moved must keep its bytes. The check on
            // aside asks for a file, not for existence, because in the blocked row a folder stands
            // there.
            QCOMPARE(contents(path), kOldBytes);
            QVERIFY(!QFileInfo(aside).isFile());
        }
        if (before == QLatin1String("none") && createErrno == 0)
            QCOMPARE(modeOf(path), 0600);
    }
};

// Ownership of the test object passes to the caller, who knows it only as a QObject.
std::unique_ptr<QObject> makeStoreRecoveryTests() {
    return std::make_unique<TestStoreRecovery>();
}

#include "tst_storerecovery.moc"
