#pragma once
// The exchange-server road: the polling loop with its state word, pause and rotation, the
// handling of the server's replies and commands, and the result and error posts. It works
// through a host (the service) and a signer (the signing engine) and owns the HTTP client.
#include "ExchangeClient.h"
#include "ExchangeProtocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace quill {
class Journal;
struct DeploymentFile;
} // namespace quill

namespace quill::exchange {

// What the road needs of the signing engine.
class RequestSigner {
public:
    struct Signature {
        bool ok = false;
        QByteArray text;      // the signature text's bytes
        QString errorMessage; // "Ошибка при вызове ...", when not ok
    };
    virtual ~RequestSigner() = default;
    virtual bool keyAvailable() const = 0;
    virtual QString keySerial() const = 0;
    virtual QString keyOwner() const = 0;
    virtual QString keyOrganisation() const = 0;
    // "Ключ № <serial>", a line break, "Владелец: <owner>".
    virtual QString keyOwnerMessage() const = 0;
    // ReopenSigningKey with "ShowInfo"; true when a key is available afterwards.
    virtual bool reopenKey() = 0;
    // Puts the data into the data buffer (in the ANSI code page, cut at its size).
    virtual void loadData(const QString& data) = 0;
    virtual QByteArray loadedData() const = 0;
    // OpenKeyForRequest; false when the key is not ready, the failure already reported.
    virtual bool openKeyForRequest(const QString& password) = 0;
    virtual Signature signLoadedData() = 0;
};

// What the road needs of the program.
class ChannelHost {
public:
    virtual ~ChannelHost() = default;
    virtual Journal& journal() = 0;
    virtual QString stateWord() const = 0;
    virtual void setStateWord(const QString& word) = 0;
    virtual void setMessageLine(const QString& text, bool red) = 0;
    virtual void setServerLabel(const QString& text) = 0;
    virtual void showServiceState() = 0;
    virtual void stopService() = 0;
    // The captions of a key the server does not know.
    virtual void showNotRegistered() = 0;
    virtual bool exchangeChecked() const = 0;
    virtual bool developerMode() const = 0;
    virtual bool httpServerMode() const = 0;
    // The stored address of a server slot (1 to 3) of the normal or developer table.
    virtual QString storedServer(bool developer, int slot) const = 0;
    virtual ProxyChoice proxyChoice() const = 0;
    virtual int timerInterval() const = 0;
    // The server's polling interval: the timer's, shown and kept with the next save.
    virtual void setCheckInterval(int ms) = 0;
    virtual int serverErrorInterval() const = 0;
    virtual void setServerErrorInterval(int ms) = 0;
    // The server changed the client's response time-out (kept with the next save).
    virtual void responseTimeoutChanged(int ms) = 0;
};

// The deployment values of the road: the scramble mask, whether addresses and credentials
// are stored scrambled, and the stored credentials.
struct Deployment {
    quint8 scrambleMask = 0;
    bool scrambled = false;
    QString serverUserName;
    QString serverPassword;
    QString file; // where they came from
    // From the deployment file; defaults without one.
    static Deployment from(const DeploymentFile& file);
    QString plain(const QString& stored) const;
    // False for a scrambled value that is not hexadecimal.
    bool decodes(const QString& stored) const;
};

class ExchangeChannel : public QObject {
    Q_OBJECT
public:
    // serverNumber and skipCounter live in the program's state and outlast the channel's
    // stops; replyLines is the program's one reply line list.
    ExchangeChannel(ChannelHost& host, RequestSigner& signer, const Deployment& deployment,
                    int& serverNumber, int& skipCounter, QStringList& replyLines,
                    QObject* parent = nullptr);

    ExchangeClient& client() { return client_; }

    void CommandTimerTimer();
    void SendGetRequest();
    void SendHTTPStop();
    // Closing waits this long at most for the stop notices, so that a dead server cannot
    // hold up a logout.
    static constexpr int kClosingWaitBound = 5000;
    // Waits until the stop notices sent have been answered or have failed, bounded by the
    // response time-out and kClosingWaitBound; true when none was abandoned.
    bool waitForStopNotices();
    // A close that waited kClosingWaitBound for the answer to a post gives the post up: the
    // journal says what went to the server, the post ends without reply handling. Gives the
    // journal lines written (none when no post waits).
    QStringList abandonPostsForClosing();
    void SetNetworkDelayOnNetworkError();
    void NMHTTPClientRequestCompleted(const Response& response);
    void NMHTTPClientRequestError(const QString& errorText, bool unreachable);
    void DoHTTPExchangeRequestCompleted(const QString& body);
    void ReturnErrorMessageToServer(const QString& message, quint32 code);

    QString keyInfoText() const { return keyInfoText_; }

private:
    QString address(RequestKind kind) const;
    void applyProxy();
    void executeForSigning();
    void closingSteps();
    void showKeyOwner();
    QString serverText() const { return QString::number(serverNumber_); }
    void networkFailure(const QString& journalLine);
    // A failed poll: the pause, the state word, the captions and the server's rotation;
    // journal: whether the journal gets its line.
    void pollFailed(const QString& errorText, bool unreachable, bool journal);
    // The server slot in use has no address: nothing can be sent to it.
    bool noAddress() const;
    // One journal line for each stored value that does not unscramble.
    void journalUndecodable();

    ChannelHost& host_;
    RequestSigner& signer_;
    Deployment deployment_;
    int& serverNumber_;
    int& skipCounter_;
    QStringList& replyLines_;
    ExchangeClient client_;
    QString keyInfoText_;
    QString pollKeyNumber_;      // the key number of the last poll, for reports during a re-read
    QList<RequestKind> posts_;   // what each post still waiting carries, innermost last
    bool saidNoAddress_ = false; // journalled; again only after a poll went out
};

} // namespace quill::exchange
