#pragma once
// The registry semantics every settings store keeps, one table run against each: the SQLite
// file (tests/settings) and the Windows registry (tests/windows). What only one store has
// (its file, its foreign value types) stays with that store's own tests.
#include "SettingsStore.h"

#include <QTest>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(quill::ValueType)

namespace quilltest {

// Where the stores under test live: `open` makes a new store on the place with its key open
// (null when it cannot), `reset` empties the place before each test.
struct StorePlace {
    std::function<std::unique_ptr<quill::SettingsStore>()> open;
    std::function<void()> reset;
};

class StoreContract : public QObject {
    Q_OBJECT
public:
    explicit StoreContract(StorePlace place) : place_(std::move(place)) {}

private slots:
    void init() { place_.reset(); }

    void roundTrip_data() {
        using quill::ValueType;
        QTest::addColumn<ValueType>("type");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("string") << ValueType::String << QVariant(QStringLiteral("Каталог ЭЦП"));
        QTest::newRow("empty string") << ValueType::String << QVariant(QString());
        QTest::newRow("dword") << ValueType::Dword << QVariant(quint32(5000));
        QTest::newRow("dword all ones") << ValueType::Dword << QVariant(quint32(0xFFFFFFFFu));
        QTest::newRow("binary") << ValueType::Binary << QVariant(QByteArray("\x00\x8F\xFF\x01", 4));
        QTest::newRow("empty binary") << ValueType::Binary << QVariant(QByteArray());
    }
    void roundTrip() {
        using quill::ValueType;
        QFETCH(ValueType, type);
        QFETCH(QVariant, value);
        const QString name = QStringLiteral("Value");
        {
            auto store = place_.open();
            QVERIFY(store);
            const bool written =
                type == ValueType::String  ? store->writeString(name, value.toString())
                : type == ValueType::Dword ? store->writeDword(name, value.value<quint32>())
                                           : store->writeBinary(name, value.toByteArray());
            QVERIFY(written);
        }
        // A second store, as the next start would open it: what the place holds, not what
        // the first one remembers.
        auto store = place_.open();
        QVERIFY(store);
        QCOMPARE(store->valueType(name), type);
        // Only a read of the value's own type gives it.
        QCOMPARE(store->readString(name).has_value(), type == ValueType::String);
        QCOMPARE(store->readDword(name).has_value(), type == ValueType::Dword);
        QCOMPARE(store->readBinary(name).has_value(), type == ValueType::Binary);
        if (type == ValueType::String)
            QCOMPARE(*store->readString(name), value.toString());
        else if (type == ValueType::Dword)
            QCOMPARE(*store->readDword(name), value.value<quint32>());
        else
            QCOMPARE(*store->readBinary(name), value.toByteArray());
    }

    void namesIgnoreCaseAndTypesChange() {
        auto store = place_.open();
        QVERIFY(store);
        QVERIFY(store->writeDword(QStringLiteral("Port"), 8080));
        QCOMPARE(store->readDword(QStringLiteral("PORT")), quint32(8080));
        QVERIFY(store->writeString(QStringLiteral("port"), QStringLiteral("восемь")));
        QCOMPARE(store->valueType(QStringLiteral("Port")), quill::ValueType::String);
        QVERIFY(!store->readDword(QStringLiteral("Port")));
        QCOMPARE(store->listValues().size(), 1);
        QVERIFY(store->deleteValue(QStringLiteral("PoRt")));
        QVERIFY(!store->deleteValue(QStringLiteral("Port")));
        QVERIFY(!store->valueExists(QStringLiteral("Port")));
        QVERIFY(store->listValues().isEmpty());
    }

    void saveIsHeldUntilCommit() {
        auto store = place_.open();
        QVERIFY(store);
        QVERIFY(store->writeDword(QStringLiteral("Kept"), 1));
        QVERIFY(store->beginSave());
        QVERIFY(store->writeDword(QStringLiteral("Kept"), 2));
        QVERIFY(store->writeString(QStringLiteral("New"), QStringLiteral("x")));
        // The save sees its own writes. (What another store sees meanwhile differs: the
        // registry's reads the old values, the SQLite file's waits for the commit.)
        QCOMPARE(store->readDword(QStringLiteral("Kept")), quint32(2));
        store->rollbackSave();
        QCOMPARE(store->readDword(QStringLiteral("Kept")), quint32(1));
        QVERIFY(!store->valueExists(QStringLiteral("New")));

        QVERIFY(store->beginSave());
        QVERIFY(store->writeString(QStringLiteral("New"), QStringLiteral("y")));
        QVERIFY(store->deleteValue(QStringLiteral("Kept")));
        QVERIFY(store->commitSave());
        auto other = place_.open();
        QVERIFY(other);
        QCOMPARE(other->readString(QStringLiteral("New")), QStringLiteral("y"));
        QVERIFY(!other->valueExists(QStringLiteral("Kept")));
    }

private:
    StorePlace place_;
};

} // namespace quilltest
