#include "HttpSession.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <limits>

namespace quill::httpserver {

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;

http::response<http::string_body> responseOf(const HttpAnswer& answer) {
    http::response<http::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(answer.status));
    res.reason(answer.reason);
    res.set(http::field::content_type, "text/plain; charset=UTF-8");
    res.set(http::field::content_encoding, "utf-8");
    res.set(http::field::connection, "close");
    for (const auto& [name, value] : answer.headers)
        res.insert(name, value);
    res.body() = answer.body;
    res.prepare_payload();
    return res;
}

// An address as the back-off keys it: an IPv4 client of the dual-stack socket by its IPv4
// address.
std::string addressText(asio::ip::address address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

std::string peerOf(const tcp::socket& socket) {
    error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : addressText(endpoint.address());
}

std::string localOf(const tcp::socket& socket) {
    error_code ec;
    const auto endpoint = socket.local_endpoint(ec);
    return ec ? std::string() : addressText(endpoint.address());
}

// The headers by which a browser shows itself, and the Host it addressed.
CallerHeaders callerOf(const http::request<http::string_body>& request, std::string local) {
    CallerHeaders caller;
    const auto one = [&](http::field field, std::optional<std::string>& into) {
        const auto found = request.find(field);
        if (found != request.end())
            into = std::string(found->value());
        if (request.count(field) > 1)
            caller.ambiguous = true;
    };
    one(http::field::origin, caller.origin);
    one(http::field::host, caller.host);
    for (const auto& field : request)
        if (field.name_string().size() > 10 &&
            beast::iequals(field.name_string().substr(0, 10), "sec-fetch-"))
            caller.fetchMetadata.emplace_back(field.name_string());
    caller.preflight = request.find(http::field::access_control_request_method) != request.end();
    caller.privateNetwork =
        beast::iequals(request["Access-Control-Request-Private-Network"], "true");
    caller.localAddress = std::move(local);
    return caller;
}

} // namespace

void Connections::report(const error_code& ec) const {
    if (!stopping.load())
        endpoint.HTTPServerException(QString::fromStdString(ec.message()));
}

// A newcomer's room: the oldest connection that holds no request goes first.
bool Connections::closeOldest() {
    using Phase = Session::Phase;
    for (const bool idleOnly : {true, false})
        for (Session* s : sessions)
            if (!s->closed() && (s->phase() == Phase::Header || s->phase() == Phase::Draining ||
                                 (!idleOnly && s->phase() == Phase::Body))) {
                s->close();
                return true;
            }
    return false;
}

Session::Session(Connections& run, tcp::socket socket)
    : run_(run), peer_(peerOf(socket)), local_(localOf(socket)), stream_(std::move(socket)),
      timer_(run.ioc) {
    place_ = run_.sessions.insert(run_.sessions.end(), this);
    ++run_.open;
    parser_.header_limit(kHeaderLimit);
    parser_.body_limit(boost::none); // the size rule is the endpoint's, answered at once
}

Session::~Session() {
    close();
    run_.sessions.erase(place_);
}

void Session::start() {
    stream_.expires_after(run_.options.ioTimeout);
    http::async_read_header(
        stream_, buffer_, parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void Session::close() {
    if (closed_)
        return;
    closed_ = true;
    --run_.open;
    timer_.cancel();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

void Session::onHeader(error_code ec) {
    if (ec) {
        if (ec != http::error::end_of_stream && !closed_)
            run_.report(ec);
        return;
    }
    const auto& request = parser_.get();
    RequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    if (const auto length = parser_.content_length())
        head.contentLength = static_cast<std::int64_t>(
            std::min<std::uint64_t>(*length, std::numeric_limits<std::int64_t>::max()));
    head.contentType = std::string(request[http::field::content_type]);
    head.peer = peer_;
    head.caller = callerOf(request, local_);
    exchange_.emplace(run_.endpoint, std::move(head));
    if (!exchange_->onHeader())
        return answer();
    phase_ = Phase::Body;
    if (!beast::iequals(request[http::field::expect], "100-continue"))
        return readBody();
    stream_.expires_after(run_.options.ioTimeout);
    http::async_write(stream_, proceed_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec)
            return self->run_.report(ec);
        self->readBody();
    });
}

void Session::readBody() {
    stream_.expires_after(run_.options.bodyTimeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) {
                         if (ec) {
                             if (!self->closed_)
                                 self->run_.report(ec);
                             return;
                         }
                         self->execute();
                     });
}

// The whole body is in: the command runs when the channel is free and the client's
// address owes no wait for refused passwords.
void Session::execute() {
    if (!exchange_->takeBusy())
        return answer();
    // Holding the flag, no command runs: the last verdict is in.
    const auto wait =
        run_.endpoint.backoff().waitFor(exchange_->backoffKey(), PasswordBackoff::Clock::now());
    if (wait > PasswordBackoff::Clock::duration::zero()) {
        exchange_->yieldBusy();
        stream_.expires_never();
        timer_.expires_after(wait);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec && !self->closed_)
                self->execute();
        });
        return;
    }
    phase_ = Phase::Running;
    stream_.expires_never();
    asio::post(run_.commands, [self = shared_from_this()] {
        self->exchange_->onBody(self->parser_.get().body());
        asio::post(self->run_.ioc, [self] { self->answer(); });
    });
}

void Session::answer() {
    phase_ = Phase::Writing;
    response_ = responseOf(exchange_->answer());
    const auto length = parser_.content_length();
    wholeIn_ = parser_.is_done() || (length && buffer_.size() >= *length);
    exchange_.reset(); // ServiceBusy is clear before the answer goes out
    stream_.expires_after(run_.options.ioTimeout);
    http::async_write(stream_, response_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec)
            return self->run_.report(ec);
        self->finish();
    });
}

// Keep-alive off: the sending side is shut and the connection closed. Bytes the client
// sent but nobody read would turn the close into a reset that can destroy the answer
// before the client reads it, so they are read and dropped first: after a whole request
// only what has already arrived, after an early answer the body still on its way, within
// bounds in bytes and time.
void Session::finish() {
    phase_ = Phase::Draining;
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (wholeIn_) {
        while (!ec && stream_.socket().available(ec) > 0)
            stream_.socket().read_some(asio::buffer(sink_), ec);
        return;
    }
    stream_.expires_after(run_.options.drainTimeout);
    drain();
}

void Session::drain() {
    stream_.async_read_some(asio::buffer(sink_),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                                self->drained_ += n;
                                if (!ec && self->drained_ < self->run_.options.drainBytes)
                                    self->drain();
                            });
}

} // namespace quill::httpserver
