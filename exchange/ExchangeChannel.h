#pragma once
// The exchange-server road: the polling loop with its state word, pause and rotation, the
// handling of the server's replies and commands, and the result and error posts. It works
// through a host (the service) and a signer (the signing engine) and owns the HTTP client.
#include "ExchangeClient.h"
#include "ExchangeProtocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quill {
class Journal;
struct DeploymentFile;
} // namespace quill

namespace quill::exchange {

// What the road needs of the signing engine. The key's and the signature's work may run
// elsewhere: its outcome comes back later, on the channel's thread.
class RequestSigner {
public:
    struct Signature {
        bool ok = false;
        QByteArray text;      // the signature text's bytes
        QString errorMessage; // "Ошибка при вызове ...", when not ok
    };
    // How the key read for a request failed, as the server is told.
    struct KeyReadFailure {
        QString text;
        quint32 code = 0; // the library's code; 0 when the failure has none
    };
    // What a command's key read and signature came to.
    struct Outcome {
        bool keyOpened = false;
        // Not opened: the read's failure; none when the read gave none to report.
        std::optional<KeyReadFailure> readFailure;
        Signature signature; // when the key opened
    };
    virtual ~RequestSigner() = default;
    virtual bool keyAvailable() const = 0;
    virtual QString keySerial() const = 0;
    virtual QString keyOwner() const = 0;
    virtual QString keyOrganisation() const = 0;
    // "Ключ № <serial>", a line break, "Владелец: <owner>".
    virtual QString keyOwnerMessage() const = 0;
    // ReopenSigningKey with "ShowInfo"; `done` gets whether a key is available afterwards.
    virtual void reopenKey(std::function<void(bool)> done) = 0;
    // In one engine operation: the data into the data buffer (in the ANSI code page, cut at
    // its size), OpenKeyForRequest with the password, and, when the key is ready, the external
    // signature of the data.
    virtual void signForRequest(const QString& data, const QString& password,
                                std::function<void(const Outcome&)> done) = 0;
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

// Everything the road does runs on its thread and never waits there: a request or a key's
// work goes out and its outcome comes back as an event. A command (the key's work, then the
// post) is under way from its start to the end of the post's answer handling; meanwhile the
// polling ticks are skipped, as one poll or command is handled at a time.
class ExchangeChannel : public QObject {
    Q_OBJECT
public:
    // serverNumber and skipCounter live in the program's state and outlast the channel's
    // stops; replyLines is the program's one reply line list.
    ExchangeChannel(ChannelHost& host, RequestSigner& signer, const Deployment& deployment,
                    int& serverNumber, int& skipCounter, QStringList& replyLines,
                    QObject* parent = nullptr);

    // What runs once a reply's handling, with everything it started, has ended.
    using Then = std::function<void()>;

    ExchangeClient& client() { return client_; }

    void CommandTimerTimer();
    void SendGetRequest();
    void SendHTTPStop();
    // A key read, a command's key work or a post is out.
    bool underway() const { return underway_ > 0; }
    // Closing waits this long at most for a command under way, and for the stop notices, so
    // that a dead server cannot hold up a logout.
    static constexpr int kClosingWaitBound = 5000;
    // How long closing waits for the stop notices: the response time-out, bounded.
    int stopNoticeWait() const;
    // A close that waited kClosingWaitBound for a command gives it up: the journal says what
    // went to the server, the posts end without reply handling, and a key's work that comes
    // back later is dropped. Gives the journal lines written (none when no post waits).
    QStringList abandonForClosing();
    void SetNetworkDelayOnNetworkError();
    // The handling of a reply: a post's answer goes through it before the post's own steps.
    void NMHTTPClientRequestCompleted(const Response& response, Then then = {});
    void NMHTTPClientRequestError(const QString& errorText, bool unreachable);
    void DoHTTPExchangeRequestCompleted(const QString& body, Then then = {});
    void ReturnErrorMessageToServer(const QString& message, quint32 code, Then then = {});

    QString keyInfoText() const { return keyInfoText_; }

signals:
    // Nothing is under way any more.
    void settled();

private:
    static void finish(const Then& then) {
        if (then)
            then();
    }
    QString address(RequestKind kind) const;
    void applyProxy();
    void sendPoll();
    void executeForSigning(Then then);
    void signedForRequest(const RequestSigner::Outcome& outcome, Then then);
    // Sends a post; its answer is handled like a poll's, then `returned` gets the response
    // (none when the post failed).
    void post(RequestKind kind, const QString& url, const QByteArray& body,
              std::function<void(const std::optional<Response>&)> returned);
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
    // A step that ends later (a key read, a command's key work, a post) starts or ends; the
    // last one to end settles the channel.
    void stepStarted() { ++underway_; }
    void stepEnded();

    ChannelHost& host_;
    RequestSigner& signer_;
    Deployment deployment_;
    int& serverNumber_;
    int& skipCounter_;
    QStringList& replyLines_;
    ExchangeClient client_;
    QString keyInfoText_;
    QString pollKeyNumber_;       // the key number of the last poll, for reports during a re-read
    QList<RequestKind> postsOut_; // what each post waiting for its answer carries
    int underway_ = 0;            // steps out: key reads, commands' key work, posts
    bool givenUp_ = false;        // a close gave the command up
    bool saidNoAddress_ = false;  // journalled; again only after a poll went out
};

} // namespace quill::exchange
