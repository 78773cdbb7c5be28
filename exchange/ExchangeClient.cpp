#include "ExchangeClient.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace quill::exchange {

namespace {

constexpr char kTriedCredentials[] = "quillTriedCredentials";
constexpr char kTimedOut[] = "quillTimedOut";

QString charsetOf(const QString& contentType) {
    static const QRegularExpression re(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(contentType);
    return m.hasMatch() ? m.captured(1) : QString();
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
                // Answer once per request: wrong credentials end in the server's 401.
                if (reply->property(kTriedCredentials).toBool() || user_.isEmpty())
                    return;
                reply->setProperty(kTriedCredentials, true);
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

QString ExchangeClient::errorText(int qtNetworkError, const QString& detail) {
    switch (qtNetworkError) {
    case QNetworkReply::ConnectionRefusedError:
        return detail + QStringLiteral(" (12029)");
    case QNetworkReply::HostNotFoundError:
        return detail + QStringLiteral(" (12007)");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return detail + QStringLiteral(" (12002)");
    default:
        return detail;
    }
}

QNetworkReply* ExchangeClient::send(const QString& address, const QByteArray* postBody) {
    QNetworkRequest request{QUrl(address, QUrl::TolerantMode)};
    request.setRawHeader("Accept-Charset", "UTF-8");
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      "Quillbox/" + version::shortText().toLatin1());
    request.setTransferTimeout(responseTimeout_);
    QNetworkReply* reply = postBody
                               // A custom POST keeps the request free of a content type.
                               ? manager_->sendCustomRequest(request, "POST", *postBody)
                               : manager_->get(request);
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

std::optional<Response> ExchangeClient::deliver(QNetworkReply* reply) {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const int error =
            reply->property(kTimedOut).toBool() ? QNetworkReply::TimeoutError : int(reply->error());
        emit failed(errorText(error, reply->errorString()));
        return std::nullopt;
    }
    Response response;
    response.statusCode = status.toInt();
    response.statusText = QString::fromLatin1(
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    response.charset = charsetOf(reply->header(QNetworkRequest::ContentTypeHeader).toString());
    response.body = decodeBody(reply->readAll(), response.charset);
    emit completed(response);
    return response;
}

void ExchangeClient::get(const QString& address) {
    QNetworkReply* reply = send(address, nullptr);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { deliver(reply); });
}

std::optional<Response> ExchangeClient::post(const QString& address, const QByteArray& body) {
    QList<bool> wereBlocked;
    for (const QPointer<QTimer>& timer : std::as_const(heldTimers_))
        wereBlocked.append(timer ? timer->blockSignals(true) : false);
    QNetworkReply* reply = send(address, &body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    for (qsizetype i = 0; i < heldTimers_.size(); ++i)
        if (heldTimers_[i])
            heldTimers_[i]->blockSignals(wereBlocked[i]);
    return deliver(reply);
}

} // namespace quill::exchange
