#include "ThreadPerConnectionServer.h"

#include "HttpEndpoint.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quill {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
// What one read asks for: a whole request of the usual size arrives in one call.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kMaxIov = 16;

QString errnoText(int error) {
    return QString::fromStdString(std::system_category().message(error));
}

QString textOf(const boost::system::error_code& ec) {
    return QString::fromStdString(ec.message());
}

void closeDescriptor(int fd) {
    if (fd >= 0)
        ::close(fd);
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

// A connected socket as a Beast synchronous stream: every wait for the peer is bounded by a
// deadline (poll before a read or write that would block). The descriptor is not owned.
class SocketStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}

    void expiresAfter(std::chrono::milliseconds timeout) { deadline_ = Clock::now() + timeout; }

    // The four calls of Beast's synchronous stream concepts.
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
        return transfer(buffers, POLLIN, ec);
    }
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
        return transferOrThrow(buffers, POLLIN);
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
        return transfer(buffers, POLLOUT, ec);
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers) {
        return transferOrThrow(buffers, POLLOUT);
    }

    // What has already arrived, without waiting; false once the peer closed or failed.
    bool dropPending(std::size_t* dropped) {
        std::array<char, 4096> sink;
        for (;;) {
            const ssize_t n = ::recv(fd_, sink.data(), sink.size(), MSG_DONTWAIT);
            if (n > 0) {
                *dropped += static_cast<std::size_t>(n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

private:
    template <class BufferSequence>
    std::size_t transferOrThrow(const BufferSequence& buffers, short event) {
        boost::system::error_code ec;
        const std::size_t n = transfer(buffers, event, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

    template <class BufferSequence>
    std::size_t transfer(const BufferSequence& buffers, short event,
                         boost::system::error_code& ec) {
        std::array<iovec, kMaxIov> iov;
        std::size_t count = 0;
        std::size_t total = 0;
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers) && count < iov.size(); ++it) {
            const auto piece = asio::buffer(*it);
            if (piece.size() == 0)
                continue;
            iov[count].iov_base = const_cast<void*>(static_cast<const void*>(piece.data()));
            iov[count].iov_len = piece.size();
            total += piece.size();
            ++count;
        }
        ec.clear();
        if (total == 0)
            return 0;
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = count;
        for (;;) {
            const ssize_t n = event == POLLIN ? ::recvmsg(fd_, &msg, MSG_DONTWAIT)
                                              : ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                return static_cast<std::size_t>(n);
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ec.assign(errno, boost::system::system_category());
                return 0;
            }
            if (!wait(event, ec))
                return 0;
        }
    }

    // Until the socket is ready for `event` or the deadline passes.
    bool wait(short event, boost::system::error_code& ec) {
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                ec = beast::error::timeout;
                return false;
            }
            pollfd p{fd_, event, 0};
            const int n = ::poll(&p, 1,
                                 static_cast<int>(std::min<std::int64_t>(
                                     left.count(), std::numeric_limits<int>::max())));
            if (n > 0)
                return true; // ready, closed or failed: the next call says which
            if (n < 0 && errno != EINTR) {
                ec.assign(errno, boost::system::system_category());
                return false;
            }
        }
    }

    int fd_;
    Clock::time_point deadline_ = Clock::now();
};

// Stacks for the connection threads. A thread per connection is created and ends; its stack
// memory is kept and given to a later thread. The C library would give the pages of a stack
// it caches back to the system at every thread end, and the next thread would fault them in
// again: a tenth of a millisecond per connection where page faults are dear (the request
// handling alone uses a dozen pages of stack).
class StackCache {
public:
    StackCache() {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            std::size_t size = 0;
            if (pthread_attr_getstacksize(&attr, &size) == 0)
                size_ = std::max(size, size_);
            pthread_attr_destroy(&attr);
        }
        guard_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size_ = (size_ + guard_ - 1) / guard_ * guard_;
    }
    ~StackCache() {
        for (void* stack : free_)
            unmap(stack);
    }
    StackCache(const StackCache&) = delete;
    StackCache& operator=(const StackCache&) = delete;

    std::size_t size() const { return size_; }

    // A stack of size() bytes above a guard page; nullptr when there is no memory.
    void* take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                void* stack = free_.back();
                free_.pop_back();
                return stack;
            }
        }
        void* block = ::mmap(nullptr, guard_ + size_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (block == MAP_FAILED)
            return nullptr;
        ::mprotect(block, guard_, PROT_NONE);
        return static_cast<char*>(block) + guard_;
    }
    // Back from a thread that has been joined.
    void give(void* stack) {
        if (!stack)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (free_.size() < kKept) {
                free_.push_back(stack);
                return;
            }
        }
        unmap(stack);
    }

private:
    static constexpr std::size_t kKept = 8;
    void unmap(void* stack) { ::munmap(static_cast<char*>(stack) - guard_, guard_ + size_); }

    std::size_t size_ = std::size_t(1) << 20;
    std::size_t guard_ = 4096;
    std::mutex mutex_;
    std::vector<void*> free_;
};

// A joinable thread on a stack from the cache.
class StackThread {
public:
    StackThread() = default;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    ~StackThread() { join(); }

    // Starts `run`; the error number when no thread could be created.
    int start(StackCache& stacks, std::function<void()> run) {
        std::unique_ptr<std::function<void()>> task;
        try {
            task = std::make_unique<std::function<void()>>(std::move(run));
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        void* stack = stacks.take();
        if (!stack)
            return ENOMEM;
        pthread_attr_t attr;
        int error = pthread_attr_init(&attr);
        if (error == 0) {
            error = pthread_attr_setstack(&attr, stack, stacks.size());
            if (error == 0)
                error = pthread_create(&id_, &attr, &StackThread::entry, task.get());
            pthread_attr_destroy(&attr);
        }
        if (error != 0) {
            stacks.give(stack);
            return error;
        }
        task.release(); // the thread's now
        stacks_ = &stacks;
        stack_ = stack;
        return 0;
    }
    void join() {
        if (!stack_)
            return;
        pthread_join(id_, nullptr);
        stacks_->give(stack_);
        stack_ = nullptr;
    }

private:
    static void* entry(void* task) {
        const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(task));
        (*run)();
        return nullptr;
    }

    pthread_t id_{};
    StackCache* stacks_ = nullptr;
    void* stack_ = nullptr;
};

} // namespace

// Every connection has a thread of its own that serves it from its first byte to its close,
// and threads are kept for later connections (leader and followers): one thread, the leader,
// waits on the listening socket. When it takes a connection and a thread that has just
// served waits awake, that thread serves it (its caches are warm) and the leader goes on
// leading; otherwise the leader hands the listening to an idle thread, or creates one, and
// serves. A thread done with its connection waits awake for a moment, then becomes the leader
// or an idle follower, or ends when enough are idle. So a client never waits for a thread to
// be created, and a kept thread keeps what the C library, OpenSSL and the code page set up
// per thread: a new thread per connection paid that again on every request.
struct ThreadPerConnectionServer::Impl {
    struct Worker {
        StackThread thread;
        int fd = -1; // the connection while it is served
        bool serving = false;
        bool finished = false;
    };
    // Idle threads kept beyond the leader: enough for one client after another.
    static constexpr int kIdleKept = 2;
    // How long a thread done with its connection waits awake for the next one.
    static constexpr std::chrono::microseconds kAwake{200};

    Impl(HttpEndpoint& e, Options o) : endpoint(e), options(o) {}

    HttpEndpoint& endpoint;
    Options options;
    // Set by stop(): the failures it causes on live connections are not reported.
    std::atomic<bool> stopping{false};

    StackCache stacks; // outlives every worker

    mutable std::mutex mutex; // guards everything below; the atomics are written under it
    std::condition_variable followers;
    std::atomic<bool> leading{false}; // a thread waits on the listening socket (taken by CAS)
    std::atomic<int> handed{-1};      // a connection the leader gave to an awake thread
    int idle = 0;                     // threads waiting to lead
    int awake = 0;                    // those of them that wait awake
    int sleeping = 0;                 // and those asleep on `followers`
    int finishedCount = 0;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1; // stop() wakes the leader through this pipe
    std::list<Worker> workers;
    std::uint16_t port = 0;
    bool ipv6 = false;

    bool spawnWorker(); // mutex held
    void run(Worker& self, int listening, int wake);
    int nextConnection(Worker& self, int listening, int wake);
    int lead(Worker& self, int listening, int wake);
    int awaitConnection(int listening, int wake);
    void serve(int fd);
    void session(int fd);
    void reportFailure(const boost::system::error_code& ec);
    void joinFinishedWorkers();
    void closeListening(); // mutex held
};

bool ThreadPerConnectionServer::Impl::spawnWorker() {
    if (stopping.load())
        return false;
    Worker& worker = workers.emplace_back();
    const int error =
        worker.thread.start(stacks, [this, &worker, listening = listenFd, wake = wakeRead] {
            run(worker, listening, wake);
        });
    if (error == 0)
        return true;
    workers.pop_back();
    endpoint.HTTPServerListenException(QStringLiteral("thread: ") + errnoText(error));
    return false;
}

namespace {

bool claim(std::atomic<bool>& leading) {
    bool expected = false;
    return leading.compare_exchange_strong(expected, true);
}

} // namespace

void ThreadPerConnectionServer::Impl::run(Worker& self, int listening, int wake) {
    for (;;) {
        const int fd = nextConnection(self, listening, wake);
        if (fd < 0)
            return;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve(fd);
        {
            // Out of the registry before the close, so that stop() never shuts a descriptor
            // number that has been handed out again.
            std::lock_guard<std::mutex> lock(mutex);
            self.fd = -1;
            self.serving = false;
        }
        closeDescriptor(fd);
    }
}

// The connection this thread serves next, registered as its own; -1 when the thread is to
// end (stopping, or idle enough).
int ThreadPerConnectionServer::Impl::nextConnection(Worker& self, int listening, int wake) {
    const auto finish = [&] {
        self.finished = true;
        ++finishedCount;
        return -1;
    };
    bool led = false;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping.load())
            return finish();
        led = claim(leading);
        if (!led) {
            if (idle >= kIdleKept)
                return finish();
            ++idle;
            ++awake;
        }
    }
    if (!led) {
        // Awake for a moment: a connection handed over, or the leadership, comes soon when
        // clients come one after another.
        const auto awakeUntil = Clock::now() + kAwake;
        while (!stopping.load() && Clock::now() < awakeUntil) {
            std::this_thread::yield();
            if (handed.load(std::memory_order_relaxed) >= 0 ||
                !leading.load(std::memory_order_relaxed))
                break;
        }
        std::unique_lock<std::mutex> lock(mutex);
        --awake;
        fd = handed.exchange(-1); // given while this thread counted as awake, or not at all
        if (fd < 0) {
            ++sleeping;
            while (!stopping.load() && !(led = claim(leading)))
                followers.wait(lock);
            --sleeping;
        }
        --idle;
        if (stopping.load()) {
            if (led)
                leading.store(false);
            closeDescriptor(fd);
            return finish();
        }
        if (fd >= 0) {
            self.fd = fd;
            self.serving = true;
            // The leader may have taken a connection for itself meanwhile, counting on this
            // thread to lead next: then another must.
            if (!leading.load() && awake == 0) {
                if (sleeping > 0)
                    followers.notify_one();
                else
                    spawnWorker();
            }
            return fd;
        }
    }
    return lead(self, listening, wake);
}

// Takes connections, handing each to a thread that waits awake, until one is left to this
// thread to serve; -1 when the server stops.
int ThreadPerConnectionServer::Impl::lead(Worker& self, int listening, int wake) {
    for (;;) {
        // Threads that ended are joined before the wait: not in any client's way.
        joinFinishedWorkers();
        const int fd = awaitConnection(listening, wake);
        std::lock_guard<std::mutex> lock(mutex);
        if (fd < 0 || stopping.load()) {
            leading.store(false);
            closeDescriptor(fd);
            followers.notify_all();
            self.finished = true;
            ++finishedCount;
            return -1;
        }
        if (awake > 0 && handed.load() < 0) {
            handed.store(fd);
            continue;
        }
        leading.store(false);
        self.fd = fd;
        self.serving = true;
        // The next leader. When no thread can be created, this one leads again after.
        if (idle == 0)
            spawnWorker();
        else if (sleeping > 0)
            followers.notify_one(); // an awake one may take it first; that is fine
        return fd;
    }
}

int ThreadPerConnectionServer::Impl::awaitConnection(int listening, int wake) {
    // The wake-up first: while pausing, only it is watched.
    std::array<pollfd, 2> waits{pollfd{wake, POLLIN, 0}, pollfd{listening, POLLIN, 0}};
    bool pausing = false;
    for (;;) {
        const int ready = ::poll(waits.data(), pausing ? 1 : 2, pausing ? 50 : -1);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready > 0 && waits[0].revents != 0)
            return -1; // stop()
        if (pausing || ready <= 0 || waits[1].revents == 0) {
            pausing = false;
            continue;
        }
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
            error == EPROTO)
            continue; // another took it, or the client is gone
        // Out of descriptors and the like: say so, breathe, go on listening.
        endpoint.HTTPServerListenException(errnoText(error));
        pausing = true;
    }
}

void ThreadPerConnectionServer::Impl::serve(int fd) {
    try {
        session(fd);
    } catch (const std::exception& x) {
        if (!stopping.load())
            endpoint.HTTPServerException(QString::fromUtf8(x.what()));
    } catch (...) {
        if (!stopping.load())
            endpoint.HTTPServerException(QStringLiteral("unknown exception"));
    }
}

void ThreadPerConnectionServer::Impl::reportFailure(const boost::system::error_code& ec) {
    if (!stopping.load())
        endpoint.HTTPServerException(textOf(ec));
}

void ThreadPerConnectionServer::Impl::session(int fd) {
    SocketStream stream(fd);
    beast::flat_buffer buffer;
    buffer.reserve(kReadChunk);
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The size rule is the endpoint's (205 before the body); Beast must not refuse first.
    parser.body_limit(boost::none);

    boost::system::error_code ec;
    stream.expiresAfter(options.ioTimeout);
    http::read_header(stream, buffer, parser, ec);
    if (ec) {
        if (ec != http::error::end_of_stream)
            reportFailure(ec);
        return;
    }

    const auto& request = parser.get();
    RequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    const auto length = parser.content_length();
    if (length)
        head.contentLength = static_cast<std::int64_t>(
            std::min<std::uint64_t>(*length, std::numeric_limits<std::int64_t>::max()));
    head.contentType = std::string(request[http::field::content_type]);

    HttpAnswer answer;
    bool bodyRead = false;
    {
        HttpEndpoint::Exchange exchange(endpoint, std::move(head));
        if (exchange.onHeader()) {
            if (expectsContinue(parser)) {
                http::response<http::empty_body> proceed{http::status::continue_, 11};
                stream.expiresAfter(options.ioTimeout);
                http::write(stream, proceed, ec);
                if (ec) {
                    reportFailure(ec);
                    return;
                }
            }
            stream.expiresAfter(options.ioTimeout);
            http::read(stream, buffer, parser, ec);
            if (ec) {
                reportFailure(ec);
                return; // the exchange frees ServiceBusy
            }
            bodyRead = true;
            exchange.onBody(parser.get().body());
        }
        answer = exchange.answer();
    } // ServiceBusy is clear before the answer goes out

    auto response = responseOf(answer);
    stream.expiresAfter(options.ioTimeout);
    http::write(stream, response, ec);
    if (ec) {
        reportFailure(ec);
        return;
    }

    // Keep-alive off: the sending side is shut and the connection closed. Bytes the client
    // sent but nobody read would turn the close into a reset that can destroy the answer
    // before the client reads it, so they are read and dropped first. When the whole request
    // is in, that is only what has already arrived: no waiting for the client.
    ::shutdown(fd, SHUT_WR);
    std::size_t drained = 0;
    const bool wholeRequestIn =
        bodyRead || parser.is_done() || (length && buffer.size() >= *length);
    if (!stream.dropPending(&drained) || wholeRequestIn)
        return;
    // An early answer (busy, size, another method): the body still on its way is read and
    // dropped, within bounds in bytes and time.
    std::array<char, 4096> sink;
    stream.expiresAfter(options.drainTimeout);
    while (drained < options.drainBytes) {
        const std::size_t n = stream.read_some(asio::buffer(sink), ec);
        if (ec)
            break;
        drained += n;
    }
}

void ThreadPerConnectionServer::Impl::joinFinishedWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (finishedCount == 0)
            return;
        finishedCount = 0;
        for (auto it = workers.begin(); it != workers.end();) {
            const auto next = std::next(it);
            if (it->finished)
                finished.splice(finished.end(), workers, it);
            it = next;
        }
    }
    for (auto& worker : finished)
        worker.thread.join();
}

void ThreadPerConnectionServer::Impl::closeListening() {
    closeDescriptor(listenFd);
    closeDescriptor(wakeRead);
    closeDescriptor(wakeWrite);
    listenFd = wakeRead = wakeWrite = -1;
}

ThreadPerConnectionServer::ThreadPerConnectionServer(HttpEndpoint& endpoint)
    : ThreadPerConnectionServer(endpoint, Options{}) {}

ThreadPerConnectionServer::ThreadPerConnectionServer(HttpEndpoint& endpoint, Options options)
    : d_(std::make_unique<Impl>(endpoint, options)) {}

ThreadPerConnectionServer::~ThreadPerConnectionServer() {
    stop();
}

bool ThreadPerConnectionServer::start(std::uint16_t port, QString* error) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (d_->listenFd >= 0) {
        if (error)
            *error = QStringLiteral("the server is already listening");
        return false;
    }
    int fd = -1;
    const auto fail = [&](const char* what, int code) {
        if (error)
            *error = QString::fromLatin1(what) + QStringLiteral(": ") + errnoText(code);
        closeDescriptor(fd);
        return false;
    };
    const int on = 1;
    const int off = 0;

    // One dual-stack IPv6 socket takes IPv4 too; without IPv6, an IPv4 socket alone.
    bool ipv6 = false;
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        any.sin6_addr = in6addr_any;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
            ipv6 = true;
        } else if (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT) {
            closeDescriptor(fd);
            fd = -1;
        } else {
            return fail("bind", errno);
        }
    }
    if (!ipv6) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return fail("open", errno);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            return fail("bind", errno);
    }
    if (::listen(fd, SOMAXCONN) != 0)
        return fail("listen", errno);
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0)
        return fail("getsockname", errno);
    const std::uint16_t boundPort =
        ntohs(ipv6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                   : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe", errno);

    d_->listenFd = fd;
    d_->wakeRead = wake[0];
    d_->wakeWrite = wake[1];
    d_->port = boundPort;
    d_->ipv6 = ipv6;
    d_->stopping.store(false);
    d_->leading.store(false);
    d_->handed.store(-1);
    d_->idle = d_->awake = d_->sleeping = 0;
    if (!d_->spawnWorker()) {
        d_->closeListening();
        if (error)
            *error = QStringLiteral("no thread to take connections");
        return false;
    }
    d_->endpoint.HTTPServerStatus(QStringLiteral("Listening on port ") + QString::number(d_->port));
    return true;
}

std::uint16_t ThreadPerConnectionServer::port() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->listenFd >= 0 ? d_->port : 0;
}

bool ThreadPerConnectionServer::isListening() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->listenFd >= 0;
}

bool ThreadPerConnectionServer::listensOnIPv6() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->listenFd >= 0 && d_->ipv6;
}

std::size_t ThreadPerConnectionServer::workerCount() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return static_cast<std::size_t>(std::count_if(d_->workers.begin(), d_->workers.end(),
                                                  [](const Impl::Worker& w) { return w.serving; }));
}

void ThreadPerConnectionServer::stop() {
    std::list<Impl::Worker> workers;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        if (d_->listenFd < 0)
            return;
        // No thread is created from here on; the leader and the idle threads wake and end.
        d_->stopping.store(true);
        const char byte = 0;
        [[maybe_unused]] const auto woken = ::write(d_->wakeWrite, &byte, 1);
        d_->followers.notify_all();
        // A worker inside a command finishes it; every wait for the client ends at once.
        for (auto& worker : d_->workers)
            if (worker.fd >= 0)
                ::shutdown(worker.fd, SHUT_RDWR);
        if (d_->handed.load() >= 0)
            ::shutdown(d_->handed.load(), SHUT_RDWR);
        workers.splice(workers.end(), d_->workers);
        d_->finishedCount = 0;
    }
    for (auto& worker : workers)
        worker.thread.join();
    workers.clear();
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        closeDescriptor(d_->handed.exchange(-1)); // none is left; kept safe all the same
        d_->closeListening();
    }
    d_->endpoint.HTTPServerStatus(QStringLiteral("Stopped"));
}

} // namespace quill
