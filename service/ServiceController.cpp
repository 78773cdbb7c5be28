// Construction, the timers and the close, which waits for a command under way and then for
// the stop notices as states of the service.
#include "ServiceController.h"

#include "Journal.h"
#include "ServiceSettings.h"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace quill {

using exchange::ExchangeChannel;
using exchange::ExchangeClient;

namespace {
constexpr int kFolderScanMs = 500;
} // namespace

ServiceController::ServiceController(ServiceView& view, KeyUsers& users, Journal& journal,
                                     WindowThreadQueue& windowQueue, const EuLibrary& library,
                                     QObject* parent)
    : QObject(parent), view_(view), users_(users), journal_(journal), windowQueue_(windowQueue),
      commandTimer_(new QTimer(this)), fileExchangeTimer_(new QTimer(this)),
      waitTimer_(new QTimer(this)), expiryTimer_(new QTimer(this)) {
    commandTimer_->setObjectName(QStringLiteral("CommandTimer"));
    fileExchangeTimer_->setObjectName(QStringLiteral("FileExchangeTimer"));
    fileExchangeTimer_->setInterval(kFolderScanMs);
    // The polling interval before the settings are loaded: the table's default.
    setPollingInterval(settingDefault<qint32>(setting::CheckInterval));
    // One read of the deployment file serves the address tables and the road's credentials.
    const DeploymentFile deployment = DeploymentFile::read();
    deploymentPath_ = deployment.path;
    deploymentTrouble_ = deployment.trouble;
    state_.loadDeployment(deployment);
    expiry_ = ExpiryWarning(expiryWarningDays(deployment));
    expiryTimer_->setInterval(std::chrono::hours(1));
    connect(expiryTimer_, &QTimer::timeout, this, &ServiceController::checkExpiry);
    engine_ = std::make_unique<SigningEngine>(library, *this);
    worker_ =
        std::make_unique<EngineWorker>(*engine_, windowQueue_, EngineWorker::boundOf(deployment));
    // The wait shown counts down while the work waits.
    waitTimer_->setInterval(500);
    connect(waitTimer_, &QTimer::timeout, this, [this] { showEngineWait(); });
    folder_ = std::make_unique<ExchangeFolder>(*engine_, *this);
    setupExchange(deployment);
    connect(fileExchangeTimer_, &QTimer::timeout, this, &ServiceController::FileExchangeTimerTimer);
}

ServiceController::~ServiceController() {
    // The HTTP road's commands wait for the worker; the worker's jobs use the folder.
    stopHttpServer();
    worker_->stop();
}

void ServiceController::handUsers() {
    engine_->setUsers(KeyUsersSnapshot::of(users_));
}

void ServiceController::jobDone(EngineJob job) {
    const auto found = std::find(waitingJobs_.begin(), waitingJobs_.end(), job);
    if (found != waitingJobs_.end())
        waitingJobs_.erase(found);
    showEngineWait();
}

void ServiceController::showEngineWait() {
    // Looked at again while work of the window's roads is outstanding: another road may take
    // the engine before it, and the time left counts down.
    if (waitingJobs_.empty())
        waitTimer_->stop();
    else if (!waitTimer_->isActive())
        waitTimer_->start();
    QString text;
    for (EngineJob job : waitingJobs_) {
        text = worker_->waitText(job);
        if (!text.isEmpty())
            break;
    }
    if (text.isEmpty()) {
        if (std::exchange(waitShown_, false))
            view_.showEngineWait(QString());
        return;
    }
    waitShown_ = true;
    view_.showEngineWait(text);
}

void ServiceController::setupExchange(const DeploymentFile& deployment) {
    // The server's commands read the key and sign on the engine's worker, as the other roads do.
    exchangeSigner_ = std::make_unique<exchange::EngineSigner>(
        *engine_, journal_,
        [submit = submitter()](std::function<void()> work, std::function<void()> done) {
            submit(EngineJob::ServerCommand, std::move(work), std::move(done));
        });
    exchange_ = std::make_unique<ExchangeChannel>(
        *this, *exchangeSigner_, exchange::Deployment::from(deployment), state_.serverNumber,
        state_.SkipTimerEventOnNetworkErrorCounter, state_.replyLines);
    connect(commandTimer_, &QTimer::timeout, this, &ServiceController::CommandTimerTimer);
    // Queued, so that the road's handling ends before the close goes on.
    connect(exchange_.get(), &ExchangeChannel::settled, this, &ServiceController::closeAfterCommand,
            Qt::QueuedConnection);
    connect(&exchange_->client(), &ExchangeClient::stopNoticesEnded, this,
            &ServiceController::closeAfterNotices, Qt::QueuedConnection);
}

bool ServiceController::running() const {
    return commandTimer_->isActive();
}

bool ServiceController::keyAvailable() const {
    return engine_->keyAvailable();
}

void ServiceController::readKeyWithCaptions(std::function<void(bool)> then) {
    view_.showReadingKey();
    submit<bool>(
        EngineJob::KeyRead,
        [this] {
            engine_->ReopenSigningKey(KeyDisplay::ShowInfo);
            return engine_->keyAvailable();
        },
        [this, then = std::move(then)](bool ready) {
            if (!ready) {
                journal_.writeJournal(kKeyUnavailable);
                view_.showKeyUnavailable();
            }
            then(ready);
            checkExpiry();
        });
}

void ServiceController::readKeyAtStartUp(std::function<void(bool)> then) {
    submit<bool>(
        EngineJob::KeyRead,
        [this] {
            engine_->clearKeyPassword();
            return engine_->OpenSigningKey(false, KeyDisplay::ShowInfo).ready;
        },
        std::move(then));
}

void ServiceController::checkExpiry() {
    if (!expiryTimer_->isActive())
        expiryTimer_->start();
    std::optional<QDateTime> end;
    if (const std::optional<qint64> secs = engine_->keyNotAfter())
        end = QDateTime::fromSecsSinceEpoch(*secs, Qt::UTC);
    const ExpiryWarning::Step step = expiry_.check(end, now());
    if (step.journal)
        journal_.writeJournal(step.text);
    if (step.changed || step.journal)
        view_.showExpiryWarning(step.text, step.journal);
}

void ServiceController::startCheckedTimers() {
    if (dataExchange_)
        commandTimer_->start();
    if (fileExchangeOn_.load())
        fileExchangeTimer_->start();
}

bool ServiceController::FormCloseQuery() {
    switch (closing_) {
    case Closing::No:
        break;
    case Closing::ForCommand:
    case Closing::ForNotices:
        return false;
    case Closing::Done:
        return true;
    }
    if (!exchange_->underway())
        return stopForClosing();
    closing_ = Closing::ForCommand;
    // A logout does not wait for a server that keeps its answer: past the bound the command is
    // given up, and the journal and the log say what had gone out.
    QTimer::singleShot(ExchangeChannel::kClosingWaitBound, Qt::PreciseTimer, this, [this] {
        if (closing_ != Closing::ForCommand)
            return;
        for (const QString& line : exchange_->abandonForClosing())
            qWarning("quillbox: %s", qPrintable(line));
        closeAfterCommand();
    });
    return false;
}

bool ServiceController::stopForClosing() {
    view_.saveSettings();
    StopService();
    // The stop notices must reach the server before the process ends.
    if (!exchange_->client().stopNoticesOut()) {
        closing_ = Closing::Done;
        return true;
    }
    closing_ = Closing::ForNotices;
    QTimer::singleShot(exchange_->stopNoticeWait(), Qt::PreciseTimer, this, [this] {
        if (closing_ != Closing::ForNotices)
            return;
        closing_ = Closing::Done;
        // Past the bound the notices are given up; their failures are ignored like answers.
        exchange_->client().abandonStopNotices();
        view_.closeWindow();
    });
    return false;
}

void ServiceController::closeAfterCommand() {
    if (closing_ == Closing::ForCommand && stopForClosing())
        view_.closeWindow();
}

void ServiceController::closeAfterNotices() {
    if (closing_ != Closing::ForNotices)
        return;
    closing_ = Closing::Done;
    view_.closeWindow();
}

void ServiceController::CommandTimerTimer() {
    if (pollingInterval_ <= 0)
        return;
    handUsers(); // for the key reads of the exchange server's commands
    exchange_->CommandTimerTimer();
}

void ServiceController::SendHTTPStop() {
    exchange_->SendHTTPStop();
}

void ServiceController::setPollingInterval(int ms) {
    pollingInterval_ = ms;
    // Qt's timer with 0 ms fires on every pass of the event loop; ours with 0 never fires.
    // The timer stays enabled (the service counts as running), its events are dropped.
    commandTimer_->setInterval(ms > 0 ? ms : std::numeric_limits<int>::max());
}

void ServiceController::setResponseTimeout(int ms) {
    exchange_->client().setResponseTimeout(ms);
}

} // namespace quill
