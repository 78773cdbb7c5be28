#include "ExchangeClient.h"

#include "ContentType.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <cstring>

namespace quill::exchange {

namespace {

constexpr char kTriedCredentials[] = "quillTriedCredentials";
constexpr char kTimedOut[] = "quillTimedOut";
constexpr char kOrigin[] = "quillOrigin"; // scheme, host and port of the server asked
constexpr char kCurrentUrl[] = "quillAt"; // where the request stands after redirects

// A request body that cannot be rewound. Qt's HTTP stack resends a request whose connection
// dropped before the answer, rewinding the body first; with this body the rewind fails and
// the request ends as failed, so the server never gets the same post twice.
class OneShotBody : public QIODevice {
public:
    OneShotBody(const QByteArray& bytes, QObject* parent) : QIODevice(parent), bytes_(bytes) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    // Only a resend we asked for (credentials given to the server's challenge) may rewind.
    void allowOneRewind() { rewinds_ = true; }
    // The stack may rewind more than once before the resend starts to read.
    bool reset() override {
        if (!rewinds_)
            return false;
        position_ = 0;
        return true;
    }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override { return bytes_.size() - position_; }
    qint64 size() const override { return bytes_.size(); }
    bool atEnd() const override { return position_ >= bytes_.size(); }

protected:
    qint64 readData(char* data, qint64 max) override {
        rewinds_ = false;
        const qint64 n = std::min<qint64>(max, bytes_.size() - position_);
        if (n <= 0)
            return position_ >= bytes_.size() ? -1 : 0;
        std::memcpy(data, bytes_.constData() + position_, size_t(n));
        position_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray bytes_;
    qint64 position_ = 0;
    bool rewinds_ = false;
};

QString origin(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme + QStringLiteral("://") + url.host().toLower() + u':' +
           QString::number(url.port(defaultPort));
}

QString decodeBody(const QByteArray& bytes, const QString& charset) {
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

} // namespace

ExchangeClient::ExchangeClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    // Cookies: the manager's own jar keeps them for the life of the client. Redirects are
    // followed, but never from https down to http (the manager's default policy).
    connect(manager_, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply* reply, QAuthenticator* auth) {
                // Answer once per request: wrong credentials end in the server's 401. Only
                // the server the request was made to gets them, never a host it redirected to.
                if (reply->property(kTriedCredentials).toBool() || user_.isEmpty())
                    return;
                if (origin(reply->property(kCurrentUrl).toUrl()) !=
                    reply->property(kOrigin).toString())
                    return;
                reply->setProperty(kTriedCredentials, true);
                if (auto* body = reply->findChild<OneShotBody*>())
                    body->allowOneRewind();
                auth->setUser(user_);
                auth->setPassword(password_);
            });
    // A proxy that asks for credentials gets none.
    connect(manager_, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [](const QNetworkProxy&, QAuthenticator*) {});
}

ExchangeClient::~ExchangeClient() = default;

void ExchangeClient::setCredentials(const QString& user, const QString& password) {
    user_ = user;
    password_ = password;
}

bool ExchangeClient::applyProxy(const ProxyChoice& choice) {
    switch (choice.kind) {
    case ProxyChoice::Invalid:
        return false;
    case ProxyChoice::None:
        manager_->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        return true;
    case ProxyChoice::Use:
        manager_->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, choice.host, choice.port));
        return true;
    }
    return false;
}

QNetworkProxy ExchangeClient::proxy() const {
    return manager_->proxy();
}

NetworkFailure ExchangeClient::failureOf(int qtNetworkError, const QString& detail) {
    switch (qtNetworkError) {
    case QNetworkReply::ConnectionRefusedError:
        return {detail + QStringLiteral(" (12029)"), true};
    case QNetworkReply::HostNotFoundError:
        return {detail + QStringLiteral(" (12007)"), true};
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return {detail + QStringLiteral(" (12002)"), true};
    case QNetworkReply::ContentReSendError:
        // A resend refused: the server closed the connection before it answered.
        return {QStringLiteral("Connection closed"), false};
    default:
        return {detail, false};
    }
}

QNetworkReply* ExchangeClient::send(const QString& address, const QByteArray* postBody,
                                    bool mayRepeat) {
    const QUrl url(address, QUrl::TolerantMode);
    QNetworkRequest request{url};
    request.setRawHeader("Accept-Charset", "UTF-8");
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      "Quillbox/" + version::shortText().toLatin1());
    // Qt fills in its own locale list when this is empty; "*" asks for nothing in particular,
    // as no header would.
    request.setRawHeader("Accept-Language", "*");
    request.setTransferTimeout(responseTimeout_);
    // Every request, a poll too, goes with a body that cannot be rewound: the stack resends a
    // request it can replay after a dropped connection, and a poll sent twice could hand a
    // command to a copy nobody reads. For a poll that costs one "Content-Length: 0".
    // A stop notice is the exception: a server that ends a kept-alive connection just as the
    // notice arrives would lose it, and the stack's one resend on a fresh connection is what
    // brings it through.
    QNetworkReply* reply = nullptr;
    if (mayRepeat && !postBody) {
        reply = manager_->get(request);
    } else {
        static const QByteArray kNoBody;
        const QByteArray& bytes = postBody ? *postBody : kNoBody;
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
        auto* body = new OneShotBody(bytes, nullptr);
        // A custom request keeps it free of a content type.
        reply = manager_->sendCustomRequest(request, postBody ? "POST" : "GET", body);
        body->setParent(reply);
    }
    reply->setProperty(kOrigin, origin(url));
    reply->setProperty(kCurrentUrl, url);
    connect(reply, &QNetworkReply::redirected, reply,
            [reply](const QUrl& to) { reply->setProperty(kCurrentUrl, to); });
    // Until the connection stands, the connection time-out applies.
    auto* connectTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    connect(connectTimer, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kTimedOut, true);
        reply->abort();
    });
    // Once the request is on the wire, only the response time-out counts.
    connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
    connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
    connectTimer->start(std::min(kConnectTimeout, responseTimeout_));
    return reply;
}

RequestOutcome ExchangeClient::outcomeOf(QNetworkReply* reply) {
    RequestOutcome outcome;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const int error =
            reply->property(kTimedOut).toBool() ? QNetworkReply::TimeoutError : int(reply->error());
        outcome.failure = failureOf(error, reply->errorString());
        return outcome;
    }
    Response response;
    response.statusCode = status.toInt();
    response.statusText = QString::fromLatin1(
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    const QByteArray contentType = reply->rawHeader("Content-Type");
    response.charset =
        parseContentType(std::string_view(contentType.constData(), size_t(contentType.size())))
            .charset;
    response.body = decodeBody(reply->readAll(), response.charset);
    outcome.response = std::move(response);
    return outcome;
}

void ExchangeClient::get(const QString& address, bool stopNotice) {
    QNetworkReply* reply = send(address, nullptr, stopNotice);
    if (stopNotice)
        stopNotices_.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const RequestOutcome outcome = outcomeOf(reply);
        const bool notice = stopNotices_.removeAll(reply) > 0;
        if (outcome.response)
            emit completed(*outcome.response);
        else
            emit failed(outcome.failure.text, outcome.failure.unreachable);
        if (notice && !stopNoticesOut())
            emit stopNoticesEnded();
    });
}

void ExchangeClient::post(const QString& address, const QByteArray& body,
                          std::function<void(const RequestOutcome&)> returned) {
    QNetworkReply* reply = send(address, &body);
    posts_.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, returned = std::move(returned)] {
        reply->deleteLater();
        posts_.removeAll(reply);
        returned(outcomeOf(reply));
    });
}

void ExchangeClient::abortPosts() {
    for (const QPointer<QNetworkReply>& reply : QList(posts_))
        if (reply && !reply->isFinished())
            reply->abort();
}

bool ExchangeClient::stopNoticesOut() {
    stopNotices_.removeIf([](const QPointer<QNetworkReply>& r) { return r.isNull(); });
    return !stopNotices_.isEmpty();
}

void ExchangeClient::abandonStopNotices() {
    for (const QPointer<QNetworkReply>& reply : QList(stopNotices_))
        if (reply && !reply->isFinished())
            reply->abort();
}

} // namespace quill::exchange
