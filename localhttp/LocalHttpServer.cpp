// The listener: the listening socket, the cap on open connections and making room for a
// newcomer, the pause when descriptors run out, and the threads' start and stop. Each
// connection is a Session (HttpSession.cpp).
#include "LocalHttpServer.h"

#include "HttpSession.h"
#include "ListenSocket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <mutex>
#include <thread>

namespace quill {

using namespace httpserver;

namespace {

// The cap never goes below this after a shortage of descriptors.
constexpr std::size_t kLeastCap = 16;

bool outOfDescriptors(const error_code& ec) {
    return ec == boost::system::errc::too_many_files_open ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

} // namespace

struct LocalHttpServer::Impl {
    // What one start sets up and its stop ends. The connections' part comes first, so that
    // it goes last, after everything that lives on its io_context.
    struct Running {
        explicit Running(Impl& impl) : connections(impl.endpoint, impl.options, impl.stopping) {}

        Connections connections;
        asio::io_context& ioc = connections.ioc;
        asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
        tcp::acceptor acceptor{ioc};
        asio::steady_timer pause{ioc};
        std::thread io;
        std::size_t cap = 0;   // open connections at most: maxConnections, lowered when the
                               // system ran out of descriptors first
        bool refusing = false; // the want of descriptors has been journalled
    };

    Impl(HttpEndpoint& e, Options o) : endpoint(e), options(o) {}

    void accept();
    void admit(tcp::socket socket);

    HttpEndpoint& endpoint;
    Options options;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex; // guards the three below
    std::unique_ptr<Running> run;
    std::uint16_t port = 0;
    bool ipv6 = false;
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
            Connections& c = run->connections;
            run->cap = std::min(run->cap, std::max<std::size_t>(kLeastCap, c.open - c.open / 8));
            while (c.open > run->cap && c.closeOldest()) {
            }
            c.closeOldest();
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
    Connections& c = run->connections;
    if (c.open >= run->cap && !c.closeOldest())
        return; // every connection holds a request: the newcomer is closed
    std::make_shared<Session>(c, std::move(socket))->start();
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
    auto run = std::make_unique<Impl::Running>(*d_);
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
            holdListenPort(acceptor, ec);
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
        for (Session* s : run.connections.sessions)
            s->close();
        closed.set_value();
    });
    closed.get_future().wait();
    run.connections.commands.join(); // a command that runs completes
    run.ioc.stop();
    run.io.join();
    d_->run.reset();
    d_->endpoint.HTTPServerStatus(QStringLiteral("Stopped"));
}

} // namespace quill
