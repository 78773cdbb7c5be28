// The manual signing panel driven through the window: paste, sign, copy, and what empties
// the result.
#include "JournalView.h"
#include "MainForm.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using namespace quill;
using namespace quill::test;

namespace {

QClipboard* clipboard() {
    return QGuiApplication::clipboard();
}

// True when the engine finds `signature` to be a good signature of `data` by the demo key.
bool verifies(TMainForm& form, const QString& signature, const QString& data) {
    // The signature is checked against the text loaded here, since UnSignExternal receives only
    // the signature. This uses the window's own engine, so whatever data it held before the call
    // is replaced.
    form.engine().LoadDataText(data);
    QString signer;
    const OperationResult r = form.engine().UnSignExternal(signature, &signer);
    // Two things must hold: the engine accepts the signature, and the signer's JSON names the demo
    // key's owner. The closing quote is part of the searched text, so an owner whose name merely
    // begins the same way does not match.
    return r.ok && signer.contains(QStringLiteral("\"SubjectCN\":\"") + demoKey().owner + '"');
}

} // namespace

class TestManualPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<Workplace> place;
    // Declared after place, so that it is destroyed first: the window goes before the Workplace it
    // was started from.
    std::unique_ptr<TMainForm> form;
    // Both pointers are borrowed from the window. open() sets them, and they are good only until
    // cleanup() drops form.
    QLineEdit* data = nullptr;
    QLineEdit* result = nullptr;

    // A window on its signing tab; the demo key readable or not.
    void open(bool keyReadable) {
        // Call this once in a test. A second call would replace the Workplace while the earlier
        // window still runs on it.
        place = std::make_unique<Workplace>();
        // The key file is preset before start(), so the window comes up with it. The unreadable
        // case changes only the path; the password stays right.
        place->presetKeyFile(keyReadable ? demoKey().keyFile : QStringLiteral("/нет/Key-6.dat"),
                             demoKey().password);
        form = place->start();
        control<QTabWidget>(form.get(), "Pages")->setCurrentIndex(0);
        data = control<QLineEdit>(form.get(), "SignDataEdit");
        result = control<QLineEdit>(form.get(), "ResultDataEdit");
        // Startup lines are dropped, so a test can compare the whole journal with what its own
        // clicks wrote.
        form->journalView().clear();
    }
    // A click, and what it handed to the engine's worker back on the window.
    void click(const char* button) {
        QTest::mouseClick(control<QPushButton>(form.get(), button), Qt::LeftButton);
        settleEngine(form.get());
    }

private slots:
    void initTestCase() { demoKey(); }
    void cleanup() {
        // QtTest calls this after every test and every data row, failed ones included, so no
        // window or clipboard check inherits an earlier window's fields.
        form.reset();
        place.reset();
    }

    void resultOnlyShowsTheSignatureOfTheData_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("paste") << "paste";
        // Here the text of the field does not change, so QLineEdit emits no textChanged. The
        // result must still be emptied, by the paste itself.
        QTest::newRow("paste of the same text") << "paste same";
        QTest::newRow("one character typed") << "type";
    }
    void resultOnlyShowsTheSignatureOfTheData() {
        QFETCH(QString, action);
        open(false);
        data->setText(QStringLiteral("строка 1С"));
        result->setText(QStringLiteral("ПОДПИСЬ"));
        if (action == QLatin1String("type")) {
            data->setFocus();
            // setText left the cursor at the end of the field, so the typed letter lands after
            // "1С".
            typeText(data, QStringLiteral("ж"));
            QCOMPARE(data->text(), QStringLiteral("строка 1Сж"));
        } else {
            const QString pasted =
                action == QLatin1String("paste") ? QStringLiteral("Данные; 100,00") : data->text();
            clipboard()->setText(pasted);
            click("PasteButton");
            QCOMPARE(data->text(), pasted);
        }
        QVERIFY(result->text().isEmpty());
    }

    void signsTheDataAndCopiesTheSignature() {
        open(true);
        const QString text = QStringLiteral("Документ №17; сумма 1 250,00 грн");
        data->setText(text);
        // A known old text on the clipboard shows that the later match comes from the click.
        clipboard()->setText(QStringLiteral("прежнее"));
        click("GetSignButton");
        const QString signature = result->text();
        QVERIFY(!signature.isEmpty());
        QCOMPARE(clipboard()->text(), signature);
        QCOMPARE(result->selectedText(), signature);
        // The whole list is compared, so an extra line, a missing one or a changed order fails.
        QCOMPARE(journalTexts(form.get()),
                 (QStringList{"Инициализация ...", "Ключ готов к работе.", "Формирование ЭЦП ...",
                              "ЭЦП успешно сформирована и помещена в буфер обмена."}));
        QVERIFY(verifies(*form, signature, text));
        // One added character must break the signature, which shows that verifies() does not
        // accept everything. It also leaves the engine holding the text with the dot.
        QVERIFY(!verifies(*form, signature, text + QLatin1Char('.')));

        // The key is held: a second click signs without reading it again, even though the
        // place it was read from no longer has it.
        control<QLineEdit>(form.get(), "KeyFileNameEdit")
            ->setText(QStringLiteral("/нет/Key-6.dat"));
        form->journalView().clear();
        click("GetSignButton");
        QVERIFY(!result->text().isEmpty());
        QCOMPARE(journalTexts(form.get()),
                 (QStringList{"Инициализация ...", "Ключ готов к работе.", "Формирование ЭЦП ...",
                              "ЭЦП успешно сформирована и помещена в буфер обмена."}));
        // The engine last held the text with a dot, from the check above. This passes only if the
        // second click loaded the field's text again before signing.
        QVERIFY(verifies(*form, result->text(), text));
    }

    void dataAndSignatureAreOneEngineOperation() {
        // open() clears the journal, so the entries are counted from the click: 1 is
        // "Инициализация ...", 2 is "Ключ готов к работе.", 3 is the one waited for.
        open(true);
        data->setText(QStringLiteral("данные пользователя"));
        // A request loading its own data must not land between the load and the signature.
        // Entry 3 is "Формирование ЭЦП ...", between the load and the signature.
        withIntruder(
            form->journalView(), 3,
            [this] { form->engine().LoadDataText(QStringLiteral("чужие данные")); },
            [this] { click("GetSignButton"); });
        // Had the intruder's text replaced the data, the signature would cover "чужие данные" and
        // fail here.
        QVERIFY(verifies(*form, result->text(), data->text()));
    }

    void whatIsNotSigned_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keyReadable");
        QTest::addColumn<QString>("last"); // the journal's last line; empty: not checked
        QTest::newRow("empty data") << QString() << true << "Не заполнено \"поле Данные для ЭЦП\"";
        QTest::newRow("20481 bytes") << QString(20481, QLatin1Char('a')) << true
                                     << "Данные для ЭЦП длиннее 20480 байт: ЭЦП не сформирована.";
        QTest::newRow("20481 bytes, Cyrillic")
            << QString(20481, QChar(u'ж')) << true
            << "Данные для ЭЦП длиннее 20480 байт: ЭЦП не сформирована.";
        QTest::newRow("no key") << QStringLiteral("данные") << false << QString();
    }
    void whatIsNotSigned() {
        QFETCH(QString, text);
        QFETCH(bool, keyReadable);
        QFETCH(QString, last);
        open(keyReadable);
        data->setText(text);
        // A signature left from before must not survive a refusal, or it could be taken for that
        // of the new data.
        result->setText(QStringLiteral("ПОДПИСЬ"));
        clipboard()->setText(QStringLiteral("прежнее"));
        click("GetSignButton");
        QVERIFY(result->text().isEmpty());
        QCOMPARE(clipboard()->text(), QStringLiteral("прежнее"));
        const QStringList journal = journalTexts(form.get());
        QVERIFY(!journal.contains(QStringLiteral("Формирование ЭЦП ...")));
        if (!last.isEmpty())
            QCOMPARE(journal, QStringList{last}); // the key is not even read
        else
            QCOMPARE(journal.first(), QStringLiteral("Инициализация ..."));
    }

    void longestDataIsSignedWhole() {
        open(true);
        // The limit itself is accepted: 20479 letters and one "!" make 20480 bytes only at one
        // byte a letter. Counted in UTF-8 they would be 40959 bytes, over the limit.
        const QString text = QString(20479, QChar(u'я')) + QLatin1Char('!'); // 20480 bytes
        data->setText(text);
        click("GetSignButton");
        QVERIFY(verifies(*form, result->text(), text));
    }

    void copyGivesTheClipboardNoCutSignature_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("copied");
        QTest::newRow("10000 characters") << 10000 << true;
        QTest::newRow("10001 characters") << 10001 << false;
        // QLineEdit cuts its text at 32767 characters unless told otherwise, so 40000 would not
        // fit a field with the default limit.
        QTest::newRow("beyond a line edit's usual cap") << 40000 << false;
    }
    void copyGivesTheClipboardNoCutSignature() {
        QFETCH(int, length);
        QFETCH(bool, copied);
        open(false);
        // The single "=" at the very end makes a lost tail visible in the comparison below.
        const QString signature = QString(length - 1, QLatin1Char('M')) + QLatin1Char('=');
        result->setText(signature);
        QCOMPARE(result->text(), signature); // the field holds all of it
        clipboard()->setText(QStringLiteral("прежнее"));
        click("CopyButton");
        // A refused copy leaves the clipboard empty, not with the old text, unlike a refused
        // signing, which leaves it untouched.
        QCOMPARE(clipboard()->text(), copied ? signature : QString());
        // A successful copy writes nothing to the journal; a refused one must write something.
        QCOMPARE(journalTexts(form.get()).isEmpty(), copied);
    }
};

QTEST_MAIN(TestManualPanel)
#include "tst_manualpanel.moc"
