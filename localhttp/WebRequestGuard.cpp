#include "WebRequestGuard.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

#include <QRegularExpression>

namespace quill {

namespace asio = boost::asio;

namespace {

// What a browser puts in Origin: scheme "://" host and port, nothing after.
bool looksLikeOrigin(const QString& entry) {
    static const QRegularExpression origin(QStringLiteral("^[a-z][a-z0-9+.-]*://[^/?#@\\s]+$"));
    return origin.match(entry).hasMatch();
}

// The name or address part of a Host value, without the port; nullopt when the value is no
// host[:port] at all. `bracketed` tells an IPv6 literal.
std::optional<std::string> hostPart(const std::string& host, bool* bracketed) {
    std::string name;
    std::string port;
    *bracketed = false;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        port = rest.empty() ? std::string() : rest.substr(1);
        if (rest == ":")
            return std::nullopt;
        *bracketed = true;
    } else {
        const auto colon = host.find(':');
        if (colon != std::string::npos && host.find(':', colon + 1) != std::string::npos)
            return std::nullopt; // an IPv6 literal without brackets is no Host
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
    }
    if (name.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return name;
}

std::optional<asio::ip::address> addressOf(const std::string& text, bool v6) {
    boost::system::error_code ec;
    asio::ip::address address;
    if (v6)
        address = asio::ip::make_address_v6(text, ec);
    else
        address = asio::ip::make_address_v4(text, ec);
    if (ec)
        return std::nullopt;
    return address;
}

// IPv4 as itself, also when it comes as an IPv4-mapped IPv6 address.
asio::ip::address unmapped(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

bool sameAddress(const asio::ip::address& a, const std::string& text) {
    boost::system::error_code ec;
    const auto other = asio::ip::make_address(text, ec);
    return !ec && unmapped(a) == unmapped(other);
}

// For the journal: what a page sent, cut short and with no control character.
QString shown(const std::optional<std::string>& value) {
    if (!value)
        return QStringLiteral("нет");
    QString text = QString::fromUtf8(value->substr(0, 200));
    for (QChar& c : text)
        if (!c.isPrint())
            c = u'?';
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

std::string thisMachineName() {
    boost::system::error_code ec;
    std::string name = asio::ip::host_name(ec);
    return ec ? std::string() : name;
}

WebRequestGuard::WebRequestGuard(Config config)
    : serverAddress_(config.serverAddress.trimmed()), hostName_(std::move(config.hostName)) {
    const QStringList entries =
        config.allowedOrigins.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& entry : entries)
        (looksLikeOrigin(entry) ? allowed_ : ignored_).append(entry);
}

WebRequestGuard::Verdict WebRequestGuard::judge(const CallerHeaders& caller) const {
    const Verdict refused{Kind::Refused, {}};
    if (caller.ambiguous)
        return refused;
    // A request with no Host at all comes from no browser (an HTTP/1.0 client may omit it).
    if (caller.host && !hostAccepted(*caller.host, caller.localAddress))
        return refused;
    if (caller.origin) {
        const QString origin = QString::fromUtf8(*caller.origin);
        if (allowed_.contains(origin))
            return {Kind::AllowedOrigin, *caller.origin};
        return refused;
    }
    if (!caller.fetchMetadata.empty() || caller.preflight)
        return refused;
    return {};
}

bool WebRequestGuard::hostAccepted(const std::string& host, const std::string& localAddress) const {
    // A name or an address and a port, nothing else: no NUL, zone or letter that only folds
    // to ASCII under a case-insensitive compare.
    if (host.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") !=
        std::string::npos)
        return false;
    bool bracketed = false;
    const auto name = hostPart(host, &bracketed);
    if (!name)
        return false;
    const QString text = QString::fromStdString(*name);
    if (!bracketed && (text.compare(u"localhost", Qt::CaseInsensitive) == 0 ||
                       (!hostName_.empty() &&
                        text.compare(QString::fromStdString(hostName_), Qt::CaseInsensitive) == 0)))
        return true;
    const auto address = addressOf(*name, bracketed);
    if (!address)
        return false;
    if (unmapped(*address).is_loopback())
        return true;
    // The configured address, and the one the connection came in on: an address typed by the
    // caller, which no page can make its own name resolve to.
    return (!serverAddress_.isEmpty() && sameAddress(*address, serverAddress_.toStdString())) ||
           (!localAddress.empty() && sameAddress(*address, localAddress));
}

bool WebRequestGuard::refusalBeginsBurst(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(burstMutex_);
    const bool begins =
        !lastRefusal_ || now - *lastRefusal_ >= quiet || now - burstJournalled_ >= reminder;
    lastRefusal_ = now;
    if (begins)
        burstJournalled_ = now;
    return begins;
}

QString webRefusalJournalLine(const CallerHeaders& caller) {
    return QStringLiteral("Запрос веб-страницы отклонён (Origin: %1, Host: %2); до паузы в %3 с "
                          "следующие такие запросы не записываются")
        .arg(shown(caller.origin), shown(caller.host))
        .arg(WebRequestGuard::quiet.count());
}

QString webRefusalMessage() {
    return QStringLiteral("Ошибка: запросы веб-страниц не принимаются");
}

} // namespace quill
