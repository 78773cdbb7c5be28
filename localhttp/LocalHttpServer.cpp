// Longer than our usual file, on purpose: the server and its connections are one unit. They
// share one I/O thread, one list of open sessions and one cap, and accepting, making room for
// a newcomer, the back-off when descriptors run out and a connection's life from header to
// answer are read best side by side.

#include "LocalHttpServer.h"

#include "HttpEndpoint.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace quill {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
// The cap never goes below this after a shortage of descriptors.
constexpr std::size_t kLeastCap = 16;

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

bool outOfDescriptors(const error_code& ec) {
    return ec == boost::system::errc::too_many_files_open ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

} // namespace

struct LocalHttpServer::Impl {
    class Session;
    // What one start sets up and its stop ends. The list outlives the io_context, whose
    // destruction ends the sessions still waiting in it.
    struct Running {
        std::list<Session*> sessions; // oldest first; touched on the I/O thread only
        std::size_t open = 0;         // sessions not yet closed
        asio::io_context ioc{1};
        asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
        tcp::acceptor acceptor{ioc};
        asio::steady_timer pause{ioc};
        asio::thread_pool commands{1};
        std::thread io;
        std::size_t cap = 0;   // open connections at most: maxConnections, lowered when the
                               // system ran out of descriptors first
        bool refusing = false; // the want of descriptors has been journalled
    };

    Impl(HttpEndpoint& e, Options o) : endpoint(e), options(o) {}

    void accept();
    void admit(tcp::socket socket);
    bool closeOldest();
    void report(const error_code& ec) {
        if (!stopping.load())
            endpoint.HTTPServerException(QString::fromStdString(ec.message()));
    }

    HttpEndpoint& endpoint;
    Options options;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex; // guards the three below
    std::unique_ptr<Running> run;
    std::uint16_t port = 0;
    bool ipv6 = false;
};

// One connection, one request: header, the endpoint's decision, body, command, answer.
class LocalHttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    // Which connections make room for a newcomer first: those that hold no request.
    enum class Phase { Header, Body, Running, Writing, Draining };

    Session(Impl& server, Running& run, tcp::socket socket)
        : server_(server), run_(run), peer_(peerOf(socket)), local_(localOf(socket)),
          stream_(std::move(socket)), timer_(run.ioc) {
        place_ = run_.sessions.insert(run_.sessions.end(), this);
        ++run_.open;
        parser_.header_limit(kHeaderLimit);
        parser_.body_limit(boost::none); // the size rule is the endpoint's, answered at once
    }
    ~Session() {
        close();
        run_.sessions.erase(place_);
    }

    Phase phase() const { return phase_; }
    bool closed() const { return closed_; }
    void close() {
        if (closed_)
            return;
        closed_ = true;
        --run_.open;
        timer_.cancel();
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    void start() {
        stream_.expires_after(server_.options.ioTimeout);
        http::async_read_header(
            stream_, buffer_, parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

private:
    void onHeader(error_code ec) {
        if (ec) {
            if (ec != http::error::end_of_stream && !closed_)
                server_.report(ec);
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
        exchange_.emplace(server_.endpoint, std::move(head));
        if (!exchange_->onHeader())
            return answer();
        phase_ = Phase::Body;
        if (!beast::iequals(request[http::field::expect], "100-continue"))
            return readBody();
        stream_.expires_after(server_.options.ioTimeout);
        http::async_write(stream_, proceed_,
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec)
                                  return self->server_.report(ec);
                              self->readBody();
                          });
    }

    void readBody() {
        stream_.expires_after(server_.options.bodyTimeout);
        http::async_read(stream_, buffer_, parser_,
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec) {
                                 if (!self->closed_)
                                     self->server_.report(ec);
                                 return;
                             }
                             self->execute();
                         });
    }

    // The whole body is in: the command runs when the channel is free and the client's
    // address owes no wait for refused passwords.
    void execute() {
        if (!exchange_->takeBusy())
            return answer();
        // Holding the flag, no command runs: the last verdict is in.
        const auto wait = server_.endpoint.backoff().waitFor(exchange_->backoffKey(),
                                                             PasswordBackoff::Clock::now());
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

    void answer() {
        phase_ = Phase::Writing;
        response_ = responseOf(exchange_->answer());
        const auto length = parser_.content_length();
        wholeIn_ = parser_.is_done() || (length && buffer_.size() >= *length);
        exchange_.reset(); // ServiceBusy is clear before the answer goes out
        stream_.expires_after(server_.options.ioTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec)
                                  return self->server_.report(ec);
                              self->finish();
                          });
    }

    // Keep-alive off: the sending side is shut and the connection closed. Bytes the client
    // sent but nobody read would turn the close into a reset that can destroy the answer
    // before the client reads it, so they are read and dropped first: after a whole request
    // only what has already arrived, after an early answer the body still on its way, within
    // bounds in bytes and time.
    void finish() {
        phase_ = Phase::Draining;
        error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (wholeIn_) {
            while (!ec && stream_.socket().available(ec) > 0)
                stream_.socket().read_some(asio::buffer(sink_), ec);
            return;
        }
        stream_.expires_after(server_.options.drainTimeout);
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(sink_),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (!ec && self->drained_ < self->server_.options.drainBytes)
                                        self->drain();
                                });
    }

    Impl& server_;
    Running& run_;
    std::list<Session*>::iterator place_;
    std::string peer_;
    std::string local_;
    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    http::response<http::empty_body> proceed_{http::status::continue_, 11};
    http::response<http::string_body> response_;
    std::optional<HttpEndpoint::Exchange> exchange_;
    std::array<char, 4096> sink_;
    std::size_t drained_ = 0;
    Phase phase_ = Phase::Header;
    bool wholeIn_ = false;
    bool closed_ = false;
};

void LocalHttpServer::Impl::accept() {
    run->acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (!run->acceptor.is_open())
            return; // stopped
        if (outOfDescriptors(ec)) {
            // Said once per shortage; a descriptor is freed and the next try waits a moment,
            // so the loop neither spins nor stops.
            if (!run->refusing)
                endpoint.HTTPServerListenException(QString::fromStdString(ec.message()));
            run->refusing = true;
            // What the system gives is the real cap: an eighth of the connections go, the
            // oldest idle first, so that a backlog of newcomers moves without a shortage each.
            run->cap =
                std::min(run->cap, std::max<std::size_t>(kLeastCap, run->open - run->open / 8));
            while (run->open > run->cap && closeOldest()) {
            }
            closeOldest();
            run->pause.expires_after(options.acceptPause);
            run->pause.async_wait([this](error_code waitEc) {
                if (!waitEc)
                    accept();
            });
            return;
        }
        if (!ec) {
            run->refusing = false;
            admit(std::move(socket));
        }
        accept();
    });
}

void LocalHttpServer::Impl::admit(tcp::socket socket) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (run->open >= run->cap && !closeOldest())
        return; // every connection holds a request: the newcomer is closed
    std::make_shared<Session>(*this, *run, std::move(socket))->start();
}

// Closes the oldest connection that holds no request (or only an answered one); failing
// that, the oldest one still sending its body. False when every one executes or answers.
bool LocalHttpServer::Impl::closeOldest() {
    using Phase = Session::Phase;
    for (const bool idleOnly : {true, false})
        for (Session* s : run->sessions)
            if (!s->closed() && (s->phase() == Phase::Header || s->phase() == Phase::Draining ||
                                 (!idleOnly && s->phase() == Phase::Body))) {
                s->close();
                return true;
            }
    return false;
}

LocalHttpServer::LocalHttpServer(HttpEndpoint& endpoint) : LocalHttpServer(endpoint, Options{}) {}

LocalHttpServer::LocalHttpServer(HttpEndpoint& endpoint, Options options)
    : d_(std::make_unique<Impl>(endpoint, options)) {}

LocalHttpServer::~LocalHttpServer() {
    stop();
}

bool LocalHttpServer::start(std::uint16_t port, QString* error, const QString& address,
                            int* systemError) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    error_code ec;
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        if (systemError)
            *systemError = ec && ec.category() == boost::system::system_category() ? ec.value() : 0;
        return false;
    };
    if (d_->run)
        return fail(QStringLiteral("the server is already listening"));
    auto run = std::make_unique<Impl::Running>();
    run->cap = std::max<std::size_t>(1, d_->options.maxConnections);
    tcp::acceptor& acceptor = run->acceptor;
    const auto listenOn = [&](const tcp::endpoint& where, bool dualStack) {
        error_code ignored;
        acceptor.close(ignored);
        ec.clear();
        acceptor.open(where.protocol(), ec);
        if (!ec && dualStack)
            acceptor.set_option(asio::ip::v6_only(false), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(where, ec);
        return !ec;
    };
    bool ipv6 = false;
    if (address.trimmed().isEmpty()) {
        // One dual-stack IPv6 socket takes IPv4 too; without IPv6, an IPv4 socket alone.
        ipv6 = listenOn(tcp::endpoint(tcp::v6(), port), true);
        if (!ipv6 && ec != asio::error::address_in_use && ec != asio::error::access_denied &&
            !listenOn(tcp::endpoint(tcp::v4(), port), false))
            return fail(QStringLiteral("bind: ") + QString::fromStdString(ec.message()));
    } else {
        const auto where = asio::ip::make_address(address.trimmed().toStdString(), ec);
        if (ec)
            return fail(QStringLiteral("адрес \"") + address + QStringLiteral("\": ") +
                        QString::fromStdString(ec.message()));
        if (!listenOn(tcp::endpoint(where, port), false))
            return fail(QStringLiteral("bind: ") + QString::fromStdString(ec.message()));
    }
    if (ec)
        return fail(QStringLiteral("bind: ") + QString::fromStdString(ec.message()));
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail(QStringLiteral("listen: ") + QString::fromStdString(ec.message()));
    d_->port = acceptor.local_endpoint(ec).port();
    d_->ipv6 = ipv6;
    d_->stopping.store(false);
    d_->run = std::move(run);
    d_->accept();
    d_->run->io = std::thread([impl = d_.get(), &ioc = d_->run->ioc] {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& x) {
                impl->endpoint.HTTPServerException(QString::fromUtf8(x.what()));
            }
        }
    });
    d_->endpoint.HTTPServerStatus(QStringLiteral("Listening on port ") + QString::number(d_->port));
    return true;
}

std::uint16_t LocalHttpServer::port() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->run ? d_->port : 0;
}

bool LocalHttpServer::isListening() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->run != nullptr;
}

bool LocalHttpServer::listensOnIPv6() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->run && d_->ipv6;
}

void LocalHttpServer::stop() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (!d_->run)
        return;
    Impl::Running& run = *d_->run;
    d_->stopping.store(true);
    std::promise<void> closed;
    asio::post(run.ioc, [&] {
        error_code ignored;
        run.acceptor.close(ignored);
        run.pause.cancel();
        for (Impl::Session* s : run.sessions)
            s->close();
        closed.set_value();
    });
    closed.get_future().wait();
    run.commands.join(); // a command that runs completes
    run.ioc.stop();
    run.io.join();
    d_->run.reset();
    d_->endpoint.HTTPServerStatus(QStringLiteral("Stopped"));
}

} // namespace quill
