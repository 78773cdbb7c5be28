#pragma once
// The exchange server's HTTP client on QNetworkAccessManager. Every request is asynchronous
// and ends in exactly one outcome, later, on this object's thread: a GET's through completed()
// or failed(), a post's through the function given with it. Failure texts carry the
// WinHTTP-style numbers the journal has always shown: "(12029)" cannot connect, "(12002)"
// timed out, "(12007)" name not resolved; those three are the unreachable failures.
#include "ExchangeProtocol.h"
#include "ServiceSettings.h"

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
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

// What a request ended in: the server's response, or the failure when it gave none.
struct RequestOutcome {
    std::optional<Response> response;
    NetworkFailure failure;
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

    // A stop notice is remembered until it has ended, so that closing can wait for it.
    void get(const QString& address, bool stopNotice = false);
    // The post's outcome goes to `returned` alone, never to completed() or failed().
    void post(const QString& address, const QByteArray& body,
              std::function<void(const RequestOutcome&)> returned);
    // Gives up every post still waiting: each ends as failed, at once.
    void abortPosts();
    // Stop notices sent that have not ended yet.
    bool stopNoticesOut();
    // Gives up the stop notices still out; their failures come as failed(), at once.
    void abandonStopNotices();

    // The failure for a Qt network error.
    static NetworkFailure failureOf(int qtNetworkError, const QString& detail);

signals:
    void completed(const quill::exchange::Response& response);
    void failed(const QString& errorText, bool unreachable);
    // The last stop notice out has been answered or has failed.
    void stopNoticesEnded();

private:
    // mayRepeat: the request may go again when its kept-alive connection closes before any
    // answer (a stop notice, which says the same thing twice); every other request is sent
    // once at most.
    QNetworkReply* send(const QString& address, const QByteArray* postBody, bool mayRepeat = false);
    // What a finished reply ended in.
    static RequestOutcome outcomeOf(QNetworkReply* reply);

    QNetworkAccessManager* manager_;
    QString user_;
    QString password_;
    int responseTimeout_ = settingDefault<qint32>(setting::ResponseTimeout);
    QList<QPointer<QNetworkReply>> stopNotices_;
    QList<QPointer<QNetworkReply>> posts_; // waiting for their answers
};

} // namespace quill::exchange
