// The two walks over the library's key media and the texts the window makes of them.
#include "FakeEuLibrary.h"
#include "KeyMediaCatalogue.h"
#include "TestHost.h"
#include "TestSuites.h"

#include <QtTest>

using namespace quill;
using fakeeu::fake;

namespace {

// "t:Type:dev,dev" per type, as the library is scripted.
void scriptMedia(const QStringList& types) {
    for (const QString& t : types) {
        // Both colons are required, even for a type without devices: "1:B:" splits into three
        // parts, the last one empty, and parts[2] is read unconditionally.
        const QStringList parts = t.split(QLatin1Char(':'));
        QList<QByteArray> devices;
        // Skipping empty parts turns "1:B:" into a type with no devices; otherwise it would get
        // one device with an empty name.
        for (const QString& d : parts[2].split(QLatin1Char(','), Qt::SkipEmptyParts))
            devices << d.toLatin1();
        fake().media[parts[0].toUInt()] = {parts[1].toLatin1(), devices};
    }
}

// "t Type [dev dev]" per type found, joined by "; ".
QString shape(const QList<KeyMediaType>& media) {
    // The first arg fills %1; the two-string arg then fills %2 and %3 in one pass, so a percent
    // sign in a name is not taken for a placeholder.
    QStringList out;
    for (const KeyMediaType& t : media)
        out << QStringLiteral("%1 %2 [%3]").arg(t.index).arg(t.name, t.devices.join(u' '));
    return out.join(QStringLiteral("; "));
}

// Numbers from zero: devices("a", 3) gives a0, a1, a2.
QStringList devices(const QString& prefix, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QString::number(i);
    return out;
}

} // namespace

// Runs both walks over the same scripted media to show where their limits differ, then checks the
// text builders on hand-made lists, which need no engine.
class TestMediaCatalogue : public QObject {
    Q_OBJECT

private slots:
    // The scripted media are shared by the whole program and scriptMedia only adds or replaces
    // types, so without the reset a row would also see the types of the row before.
    void init() { fakeeu::reset(); }

    void walks_data() {
        QTest::addColumn<QStringList>("media");
        QTest::addColumn<QString>("locationList");
        QTest::addColumn<QString>("journalListing");
        QTest::newRow("a type without devices adds none")
            << QStringList{"0:A:a0,a1", "1:B:"} << "0 A [a0 a1]; 1 B []"
            << "0 A [a0 a1]; 1 B []";
        // Type 3 is the gap: the location walk stops there, while the journal walk passes over it
        // and still finds type 4.
        QTest::newRow("a missing type ends only the location walk")
            << QStringList{"0:A:a0", "1:B:b0", "2:C:c0", "4:E:e0"} << "0 A [a0]; 1 B [b0]; 2 C [c0]"
            << "0 A [a0]; 1 B [b0]; 2 C [c0]; 4 E [e0]";
        // Twelve devices, a0 to a11, are scripted; the location walk keeps a0 to a10 and the
        // journal walk a0 to a5.
        QTest::newRow("eleven and six devices at most")
            << QStringList{"0:A:" + devices("a", 12).join(',')}
            << "0 A [" + devices("a", 11).join(' ') + "]"
            << "0 A [" + devices("a", 6).join(' ') + "]";
        // Type 50 is the last one the journal walk reaches. The location walk has already ended at
        // the missing type 1.
        QTest::newRow("types after 50 are never asked for")
            << QStringList{"0:A:", "50:Z:z0", "51:Y:y0"} << "0 A []"
            << "0 A []; 50 Z [z0]";
    }
    void walks() {
        QFETCH(QStringList, media);
        QFETCH(QString, locationList);
        QFETCH(QString, journalListing);
        scriptMedia(media);
        // Declared before the engine, which uses it, so that it is destroyed after it.
        TestHost host;
        SigningEngine engine(fakeeu::table(), host);
        QCOMPARE(shape(enumerateKeyMedia(engine, kLocationListWalk)), locationList);
        QCOMPARE(shape(enumerateKeyMedia(engine, kLibraryListingWalk)), journalListing);
    }

    void texts() {
        const QList<KeyMediaType> media = {
            {0, QStringLiteral("USB"), {QStringLiteral("Диск 1"), QStringLiteral("Диск 2")}},
            {1, QStringLiteral("Пусто"), {}},
            {4, QStringLiteral("Смарт-карта"), {QStringLiteral("ридер")}}};
        // The file comes first, at index 0, and a type without devices yields no item. The numbers
        // are the library's zero-based ones, in the "(type,device)" form that SetKeyMediaValues
        // parses back.
        QCOMPARE(keyLocationItems(media),
                 (QStringList{"Файл", "(0,0) USB [Диск 1]", "(0,1) USB [Диск 2]",
                              "(4,0) Смарт-карта [ридер]"}));
        const QString rule(94, QLatin1Char('-'));
        // Here the numbers count from one, so index 4 is printed as type 5, and a type without
        // devices still gets its line.
        QCOMPARE(keyMediaListing(media),
                 (QStringList{
                     "", rule, "Перелічення наявних типів і носіїв ключової інформації (НКІ) :", "",
                     "Тип 1   -   USB", "               Носій  1   -   Диск 1",
                     "               Носій  2   -   Диск 2", "Тип 2   -   Пусто",
                     "Тип 5   -   Смарт-карта", "               Носій  1   -   ридер", rule, ""}));
        // A name with a placeholder-like text is written as it is.
        QCOMPARE(keyLocationItem(2, 3, QStringLiteral("%1"), QStringLiteral("%2")),
                 QStringLiteral("(2,3) %1 [%2]"));
    }
};

// Passes the arguments on to Qt Test and returns its result, zero when no test failed.
int runMediaCatalogueTests(int argc, char** argv) {
    TestMediaCatalogue t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_mediacatalogue.moc"
