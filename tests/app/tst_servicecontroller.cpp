// Starting and stopping without a window: the controller against a view that records what it
// was told and answers as the window would.
#include "ServiceController.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace quill;

namespace {

// The calls that report or change something append a word to log, so a test can compare both what
// the controller asked for and in which order. The two queries and processEvents leave no trace.
class FakeView : public ServiceView {
public:
    ServiceController* controller = nullptr;
    bool key = false;
    bool readSucceeds = true;
    bool checked = false;
    std::function<void()> duringRead;
    QStringList log;

    bool keyAvailable() const override { return key; }
    bool readKeyWithCaptions() override {
        log << QStringLiteral("read key");
        // The hook runs after the log entry but before key is set, so a click made from it meets
        // the controller in the middle of its read, with keyAvailable still false.
        if (duringRead)
            duringRead();
        key = readSucceeds;
        return key;
    }
    bool dataExchangeChecked() const override { return checked; }
    void setDataExchangeChecked(bool on) override {
        // Setting the value already held neither logs nor calls back, as a QCheckBox emits toggled
        // only on a change.
        if (on == checked)
            return;
        // The new value is stored before the callback, so the handler already sees it through
        // dataExchangeChecked.
        checked = on;
        log << (on ? QStringLiteral("switch on") : QStringLiteral("switch off"));
        controller->ActivateDataExchangeClick(); // as the check box's signal does
    }
    void setHttpState(const QString& word) override { log << QStringLiteral("state ") + word; }
    void showKeyState() override { log << QStringLiteral("show"); }
    void showKeyOwnerMessage() override { log << QStringLiteral("owner"); }
    void processEvents() override {}
    void sendHttpStop() override { log << QStringLiteral("stop notice"); }
    void waitForStopNotices() override { log << QStringLiteral("wait"); }
    void resetNetworkErrorPause() override { log << QStringLiteral("reset pause"); }
    void saveSettings() override { log << QStringLiteral("save"); }
};

} // namespace

class ServiceControllerTest : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before each test and each data row, so the log starts empty. The view comes
    // first because the controller's constructor takes it by reference; the back pointer can only
    // be set once both exist.
    void init() {
        view = std::make_unique<FakeView>();
        controller = std::make_unique<ServiceController>(*view);
        view->controller = controller.get();
    }

    void startWithoutKeyReadsItFirst_data() {
        QTest::addColumn<bool>("readSucceeds");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("read fails: nothing starts, nothing is sent")
            << false << false << QStringList{"read key"};
        // The switch's own handler runs: the timer already runs, so it starts nothing more.
        QTest::newRow("read succeeds: running, switch on, no stop notice")
            << true << true << QStringList{"read key",    "switch on",  "state Idle", "owner",
                                           "reset pause", "state Idle", "show"};
    }
    void startWithoutKeyReadsItFirst() {
        QFETCH(bool, readSucceeds);
        QFETCH(bool, running);
        QFETCH(QStringList, log);
        view->readSucceeds = readSucceeds;
        controller->ONOFFButtonClick();
        QCOMPARE(controller->running(), running);
        QCOMPARE(view->checked, running);
        QCOMPARE(view->log, log);
    }

    // The timer is started directly and checked is set as a plain field, so neither goes through
    // the setter and the log holds only what the stop adds. The exact list also shows that no
    // "switch off" was sent.
    void stopSendsTheNoticeAndKeepsTheSwitch() {
        view->key = true;
        view->checked = true;
        controller->CommandTimer()->start();
        controller->ONOFFButtonClick();
        QVERIFY(!controller->running());
        QVERIFY(view->checked);
        QCOMPARE(view->log, (QStringList{"stop notice", "show"}));
    }

    void aSecondClickDuringTheReadIsIgnored() {
        // The second click is nested inside the first one's read. Were it handled, a second "read
        // key" would be logged, and the hook would click again from there.
        view->duringRead = [&] { controller->ONOFFButtonClick(); };
        controller->ONOFFButtonClick();
        QCOMPARE(view->log.count(QStringLiteral("read key")), 1);
        QVERIFY(controller->running());
        // And the button works again afterwards.
        controller->ONOFFButtonClick();
        QVERIFY(!controller->running());
    }

    void switchFollowsTheTimer() {
        view->key = true;
        view->setDataExchangeChecked(true);
        QVERIFY(controller->running());
        // checked is true at this point, so the setter gets past its equality test and the handler
        // stops the timer, which sends the one notice counted below.
        view->setDataExchangeChecked(false);
        QVERIFY(!controller->running());
        QCOMPARE(view->log.count(QStringLiteral("stop notice")), 1);
        // Without a key that cannot be read the switch starts nothing.
        view->key = false;
        view->readSucceeds = false;
        view->setDataExchangeChecked(true);
        QVERIFY(!controller->running());
    }

    void closingSavesStopsAndWaitsLast() {
        view->key = true;
        view->setDataExchangeChecked(true);
        // Drops the entries made by starting, so that first() below is what closing wrote.
        view->log.clear();
        controller->FormCloseQuery();
        QVERIFY(!controller->running());
        QVERIFY(!view->checked);
        // Only the two ends are fixed. With "save" first and "wait" last, the stop notice has to
        // lie between them, whatever else is logged there.
        QCOMPARE(view->log.first(), QStringLiteral("save"));
        QCOMPARE(view->log.last(), QStringLiteral("wait"));
        QVERIFY(view->log.contains(QStringLiteral("stop notice")));
    }

private:
    // Members are destroyed in reverse order, so the controller goes before the view it was built
    // on.
    std::unique_ptr<FakeView> view;
    std::unique_ptr<ServiceController> controller;
};

int main(int argc, char** argv) {
    // A QTimer needs an application object for its event dispatcher. No widgets are made, so the
    // core application is enough.
    QCoreApplication app(argc, argv);
    ServiceControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servicecontroller.moc"
