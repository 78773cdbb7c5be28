/*
 * Splits a Content-Type header at its first semicolon, lifts charset out and joins the rest again:
 * text/html; charset="utf-8"; q=1 gives type "text/html; q=1" and charset utf-8.
 */
#include "ContentType.h"

#include <QStringList>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace quill {

namespace {

QString text(boost::beast::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).trimmed();
}

} // namespace

ContentType parseContentType(std::string_view header) {
    ContentType result;
    const size_t semicolon = header.find(';');
    QStringList kept{text(header.substr(0, semicolon))};
    if (semicolon != std::string_view::npos) {
        // The view keeps the leading semicolon, which the parameter grammar expects before each
        // parameter.
        const boost::beast::string_view params(header.data() + semicolon,
                                               header.size() - semicolon);
        for (const auto& [name, value] : boost::beast::http::param_list(params)) {
            if (!boost::beast::iequals(name, "charset")) {
                kept.append(value.empty() ? text(name) : text(name) + u'=' + text(value));
                continue;
            }
            QString charset = text(value);
            if (charset.size() >= 2 && charset.startsWith(u'"') && charset.endsWith(u'"'))
                charset = charset.mid(1, charset.size() - 2);
            // A repeated charset replaces the earlier one: the last wins.
            result.charset = charset;
        }
    }
    // An empty media type would otherwise leave a separator in front.
    kept.removeAll(QString());
    result.type = kept.join(u"; ");
    return result;
}

} // namespace quill
