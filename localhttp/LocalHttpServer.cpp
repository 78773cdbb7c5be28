#include "LocalHttpServer.h"

#include "HttpEndpoint.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quill {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 64 * 1024;

QString textOf(const boost::system::error_code& ec) {
    return QString::fromStdString(ec.message());
}

http::response<http::string_body> responseOf(const HttpAnswer& answer) {
    http::response<http::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(answer.status));
    res.reason(answer.reason);
    res.set(http::field::content_type, "text/plain; charset=UTF-8");
    res.set(http::field::content_encoding, "utf-8");
    res.set(http::field::connection, "close");
    res.body() = answer.body;
    res.content_length(answer.body.size());
    return res;
}

bool expectsContinue(const http::request_parser<http::string_body>& parser) {
    return beast::iequals(parser.get()[http::field::expect], "100-continue");
}

} // namespace

struct LocalHttpServer::Impl {
    struct Worker {
        asio::io_context ioc{1};
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    Impl(HttpEndpoint& e, Options o) : endpoint(e), options(o) {}

    HttpEndpoint& endpoint;
    Options options;

    mutable std::mutex mutex; // guards everything below
    std::unique_ptr<asio::io_context> listenIoc;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::thread listenThread;
    std::list<Worker> workers;
    std::uint16_t port = 0;
    bool ipv6 = false;
    bool stopping = false;

    asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor);
    asio::awaitable<void> session(tcp::socket socket);
    void spawnWorker(tcp::socket socket);
    void reapFinishedWorkers(); // mutex held
};

asio::awaitable<void> LocalHttpServer::Impl::acceptLoop(tcp::acceptor& acceptor) {
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec) {
            // Out of descriptors and the like: say so, breathe, go on listening.
            endpoint.HTTPServerListenException(textOf(ec));
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(kTuple);
            continue;
        }
        spawnWorker(std::move(socket));
    }
}

void LocalHttpServer::Impl::spawnWorker(tcp::socket socket) {
    std::lock_guard<std::mutex> lock(mutex);
    reapFinishedWorkers();
    if (stopping)
        return;
    Worker& worker = workers.emplace_back();
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    const auto handle = socket.release(ec);
    if (ec) {
        workers.pop_back();
        endpoint.HTTPServerListenException(textOf(ec));
        return;
    }
    try {
        worker.thread = std::thread([this, &worker, protocol, handle] {
            tcp::socket own(worker.ioc, protocol, handle);
            asio::co_spawn(worker.ioc, session(std::move(own)), [this](std::exception_ptr e) {
                if (!e)
                    return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    endpoint.HTTPServerException(QString::fromUtf8(x.what()));
                } catch (...) {
                    endpoint.HTTPServerException(QStringLiteral("unknown exception"));
                }
            });
            worker.ioc.run();
            worker.finished.store(true, std::memory_order_release);
        });
    } catch (const std::exception& x) {
        // No thread: the connection is dropped (its descriptor closed by a socket of our own).
        {
            tcp::socket orphan(worker.ioc, protocol, handle);
            orphan.close(ec);
        }
        workers.pop_back();
        endpoint.HTTPServerListenException(QString::fromUtf8(x.what()));
    }
}

void LocalHttpServer::Impl::reapFinishedWorkers() {
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->finished.load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

asio::awaitable<void> LocalHttpServer::Impl::session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The size rule is the endpoint's (205 before the body); Beast must not refuse first.
    parser.body_limit(boost::none);

    stream.expires_after(options.ioTimeout);
    auto [headerError, headerBytes] =
        co_await http::async_read_header(stream, buffer, parser, kTuple);
    (void)headerBytes;
    if (headerError) {
        if (headerError != http::error::end_of_stream)
            endpoint.HTTPServerException(textOf(headerError));
        co_return;
    }

    const auto& request = parser.get();
    RequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    if (const auto length = parser.content_length())
        head.contentLength = static_cast<std::int64_t>(
            std::min<std::uint64_t>(*length, std::numeric_limits<std::int64_t>::max()));
    head.contentType = std::string(request[http::field::content_type]);

    HttpAnswer answer;
    {
        HttpEndpoint::Exchange exchange(endpoint, std::move(head));
        if (exchange.onHeader()) {
            if (expectsContinue(parser)) {
                http::response<http::empty_body> proceed{http::status::continue_, 11};
                auto [ec, n] = co_await http::async_write(stream, proceed, kTuple);
                (void)n;
                if (ec) {
                    endpoint.HTTPServerException(textOf(ec));
                    co_return;
                }
            }
            stream.expires_after(options.ioTimeout);
            auto [bodyError, bodyBytes] = co_await http::async_read(stream, buffer, parser, kTuple);
            (void)bodyBytes;
            if (bodyError) {
                endpoint.HTTPServerException(textOf(bodyError));
                co_return; // the exchange frees ServiceBusy
            }
            exchange.onBody(parser.get().body());
        }
        answer = exchange.answer();
    } // ServiceBusy is clear before the answer goes out

    auto response = responseOf(answer);
    stream.expires_after(options.ioTimeout);
    auto [writeError, written] = co_await http::async_write(stream, response, kTuple);
    (void)written;
    if (writeError) {
        endpoint.HTTPServerException(textOf(writeError));
        co_return;
    }

    // Keep-alive off: close gracefully. Whatever the client still sends (a body that was
    // not read) is read and dropped within bounds, so the client sees the answer, not a reset.
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> sink;
    std::size_t drained = 0;
    stream.expires_after(options.drainTimeout);
    while (drained < options.drainBytes) {
        auto [readError, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
        if (readError)
            break;
        drained += n;
    }
    stream.socket().close(ec);
}

LocalHttpServer::LocalHttpServer(HttpEndpoint& endpoint) : LocalHttpServer(endpoint, Options{}) {}

LocalHttpServer::LocalHttpServer(HttpEndpoint& endpoint, Options options)
    : d_(std::make_unique<Impl>(endpoint, options)) {}

LocalHttpServer::~LocalHttpServer() {
    stop();
}

bool LocalHttpServer::start(std::uint16_t port, QString* error) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    std::unique_ptr<tcp::acceptor> acceptor;
    const auto fail = [&](const char* what, const boost::system::error_code& ec) {
        if (error)
            *error = QString::fromLatin1(what) + QStringLiteral(": ") + textOf(ec);
        acceptor.reset(); // before the io_context it belongs to
        d_->acceptors.clear();
        d_->listenIoc.reset();
        return false;
    };
    if (d_->listenIoc) {
        if (error)
            *error = QStringLiteral("the server is already listening");
        return false;
    }
    d_->listenIoc = std::make_unique<asio::io_context>(1);
    d_->stopping = false;

    boost::system::error_code ec;
    acceptor = std::make_unique<tcp::acceptor>(*d_->listenIoc);
    // One dual-stack IPv6 socket takes IPv4 too; without IPv6, an IPv4 socket alone.
    bool ipv6 = !acceptor->open(tcp::v6(), ec);
    if (ipv6) {
        acceptor->set_option(asio::ip::v6_only(false), ec);
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor->bind(tcp::endpoint(tcp::v6(), port), ec);
        if (ec == boost::system::errc::address_not_available ||
            ec == asio::error::address_family_not_supported) {
            acceptor->close(ec);
            ipv6 = false;
        } else if (ec) {
            return fail("bind", ec);
        }
    }
    if (!ipv6) {
        if (acceptor->open(tcp::v4(), ec))
            return fail("open", ec);
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (acceptor->bind(tcp::endpoint(tcp::v4(), port), ec))
            return fail("bind", ec);
    }
    if (acceptor->listen(asio::socket_base::max_listen_connections, ec))
        return fail("listen", ec);
    d_->port = acceptor->local_endpoint(ec).port();
    d_->ipv6 = ipv6;

    tcp::acceptor& listening = *d_->acceptors.emplace_back(std::move(acceptor));
    asio::co_spawn(*d_->listenIoc, d_->acceptLoop(listening), [this](std::exception_ptr e) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            d_->endpoint.HTTPServerListenException(QString::fromUtf8(x.what()));
        }
    });
    d_->listenThread = std::thread([ioc = d_->listenIoc.get()] { ioc->run(); });
    d_->endpoint.HTTPServerStatus(QStringLiteral("Listening on port ") + QString::number(d_->port));
    return true;
}

std::uint16_t LocalHttpServer::port() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->listenIoc ? d_->port : 0;
}

bool LocalHttpServer::isListening() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->listenIoc != nullptr;
}

bool LocalHttpServer::listensOnIPv6() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->listenIoc && d_->ipv6;
}

std::size_t LocalHttpServer::workerCount() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->workers.size();
}

void LocalHttpServer::stop() {
    std::unique_ptr<asio::io_context> listenIoc;
    std::thread listenThread;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        if (!d_->listenIoc)
            return;
        d_->stopping = true;
        asio::post(*d_->listenIoc, [this] {
            boost::system::error_code ec;
            for (auto& acceptor : d_->acceptors)
                acceptor->close(ec);
        });
        listenThread = std::move(d_->listenThread);
    }
    // The accept loops end once their acceptors are closed; then run() returns.
    listenThread.join();
    std::list<Impl::Worker> workers;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->acceptors.clear();
        listenIoc = std::move(d_->listenIoc);
        workers.splice(workers.end(), d_->workers);
    }
    listenIoc.reset();
    // A worker inside a command finishes it; waits for bytes are abandoned.
    for (auto& worker : workers)
        worker.ioc.stop();
    for (auto& worker : workers)
        worker.thread.join();
    workers.clear();
    d_->endpoint.HTTPServerStatus(QStringLiteral("Stopped"));
}

} // namespace quill
