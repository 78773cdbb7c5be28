// Secrets kept out of core dumps and other processes' reach: the process switch, and the
// memory the engine keeps key passwords in.
#include "SecretMemory.h"
#include "TestSuites.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The "Max core file size" line of /proc/<pid>/limits, read from outside the process.
QByteArray coreLimitOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("(unreadable)");
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("Max core file size"))
            return line.mid(26).simplified();
    }
    return QByteArray("(no line)");
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
QByteArrayList vmFlagsOf(const void* address) {
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype blank = line.indexOf(' ');
        if (dash > 0 && blank > dash && line[blank - 1] != ':') { // a mapping's first line
            bool ok1 = false, ok2 = false;
            const quintptr from = line.left(dash).toULongLong(&ok1, 16);
            const quintptr to = line.mid(dash + 1, blank - dash - 1).toULongLong(&ok2, 16);
            inside = ok1 && ok2 && from <= at && at < to;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).simplified().split(' ');
        }
    }
    return {};
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT

private slots:
    // A child process takes the protection and waits; the parent reads its limits from
    // /proc and the child reports what prctl says of itself.
    void processIsNotDumpable_data() {
        QTest::addColumn<QByteArray>("allow");
        QTest::addColumn<bool>("protectedProcess");
        QTest::newRow("default") << QByteArray() << true;
        QTest::newRow("switched off for debugging") << QByteArray("1") << false;
        QTest::newRow("another value does not switch it off") << QByteArray("yes") << true;
    }
    void processIsNotDumpable() {
        QFETCH(QByteArray, allow);
        QFETCH(bool, protectedProcess);
        const QByteArray inherited = coreLimitOf(getpid());
        int report[2], hold[2];
        QCOMPARE(pipe(report), 0);
        QCOMPARE(pipe(hold), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            close(hold[1]); // so that the parent's close reads as the end
            close(report[0]);
            if (allow.isNull())
                unsetenv(quill::kAllowCoreDumpsVariable);
            else
                setenv(quill::kAllowCoreDumpsVariable, allow.constData(), 1);
            const char result[2] = {quill::keepSecretsOutOfDumps() ? 'y' : 'n',
                                    static_cast<char>('0' + prctl(PR_GET_DUMPABLE, 0, 0, 0, 0))};
            (void)!write(report[1], result, 2);
            char c;
            (void)!read(hold[0], &c, 1); // until the parent has looked
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        char result[2] = {};
        QCOMPARE(read(report[0], result, 2), ssize_t(2));
        const QByteArray limit = coreLimitOf(child);
        close(hold[1]);
        close(report[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QCOMPARE(result[0], protectedProcess ? 'y' : 'n');
        QCOMPARE(result[1], protectedProcess ? '0' : '1');
        QCOMPARE(limit, protectedProcess ? QByteArray("0 0 bytes") : inherited);
    }

    void secretMemoryIsLockedOutOfDumpsAndWiped() {
        const std::size_t size = 66;
        auto* p = static_cast<char*>(quill::allocateSecretMemory(size));
        QVERIFY(p);
        for (std::size_t i = 0; i < size; ++i)
            QCOMPARE(p[i], '\0');
        std::memcpy(p, "secret", 6);
        const QByteArrayList flags = vmFlagsOf(p);
        QVERIFY2(flags.contains("dd"), flags.join(' ').constData()); // left out of core dumps
        rlimit lockable{};
        QCOMPARE(getrlimit(RLIMIT_MEMLOCK, &lockable), 0);
        // AddressSanitizer turns mlock into a no-op; elsewhere a page fits the usual limit.
        if (lockable.rlim_cur >= 4096 && !kAddressSanitizer)
            QVERIFY2(flags.contains("lo"), flags.join(' ').constData()); // never swapped
        quill::wipeMemory(p, size);
        QCOMPARE(QByteArray(p, 6), QByteArray(6, '\0'));
        quill::freeSecretMemory(p, size);
        QVERIFY(vmFlagsOf(p).isEmpty()); // unmapped
    }
};

int runSecretsTests(int argc, char** argv) {
    TestSecrets t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_secrets.moc"
