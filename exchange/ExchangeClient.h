#pragma once
// The exchange server's HTTP client on QNetworkAccessManager. GETs are asynchronous; a post
// waits in a local event loop. Every request ends in exactly one completed() or failed(),
// on this object's thread; a post emits it before it returns. Failure texts carry the
// WinHTTP-style numbers the journal has always shown: "(12029)" cannot connect, "(12002)"
// timed out, "(12007)" name not resolved; those three are the unreachable failures.
#include "ExchangeProtocol.h"
#include "ServiceSettings.h"

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quill::exchange {

struct Response {
    int statusCode = 0;
    QString statusText;
    QString body;
    QString charset; // as the reply declared it; empty when none
};

class ExchangeClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeout = 60000;

    explicit ExchangeClient(QObject* parent = nullptr);
    ~ExchangeClient() override;

    // The server's credentials, answered when the server (never a proxy) asks for them.
    void setCredentials(const QString& user, const QString& password);
    // Applies the proxy step; false (the proxy unchanged) for an Invalid choice.
    bool applyProxy(const ProxyChoice& choice);
    QNetworkProxy proxy() const;

    int responseTimeout() const { return responseTimeout_; }
    void setResponseTimeout(int ms) {
        responseTimeout_ = ms > 0 ? ms : settingDefault<qint32>(setting::ResponseTimeout);
    }

    // Timers whose events must wait while a post runs (the polling and folder timers), so
    // that nothing else reaches the engine or the channel from inside the post.
    void holdDuringPost(QTimer* timer) { heldTimers_.append(timer); }

    // A stop notice is remembered until it has ended, so that closing can wait for it.
    void get(const QString& address, bool stopNotice = false);
    std::optional<Response> post(const QString& address, const QByteArray& body);
    // True while a post waits for its answer (posts nest: an answer may carry a command).
    bool posting() const { return posting_ > 0; }
    // Gives up every post still waiting: each ends as failed and returns to its caller.
    void abortPosts();
    // Waits until every stop notice sent has been answered or has failed, at most `ms`;
    // those still out then are abandoned. True when none was abandoned.
    bool waitForStopNotices(int ms);

    // The failure for a Qt network error.
    static NetworkFailure failureOf(int qtNetworkError, const QString& detail);

signals:
    void completed(const quill::exchange::Response& response);
    void failed(const QString& errorText, bool unreachable);
    // A post has returned to its caller.
    void postReturned();

private:
    // mayRepeat: the request may go again when its kept-alive connection closes before any
    // answer (a stop notice, which says the same thing twice); every other request is sent
    // once at most.
    QNetworkReply* send(const QString& address, const QByteArray* postBody, bool mayRepeat = false);
    // Emits the outcome of a finished reply; the response when it has one.
    std::optional<Response> deliver(QNetworkReply* reply);
    QList<bool> holdTimers();
    void releaseTimers(const QList<bool>& wereBlocked);

    QNetworkAccessManager* manager_;
    QString user_;
    QString password_;
    int responseTimeout_ = settingDefault<qint32>(setting::ResponseTimeout);
    QList<QPointer<QTimer>> heldTimers_;
    QList<QPointer<QNetworkReply>> stopNotices_;
    QList<QPointer<QNetworkReply>> posts_; // waiting, innermost last
    int posting_ = 0;
};

} // namespace quill::exchange
