#pragma once
// The road's former transport, kept only so that the benchmark measures it beside the
// current one in the same run: Beast over blocking sockets of its own, one thread per
// connection (leader and followers). Not part of the program.
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quill {

class HttpEndpoint;

class ThreadPerConnectionServer {
public:
    struct Options {
        // Bound of each wait for request bytes (header, body). A client that stalls loses
        // its connection and, when it held ServiceBusy, frees it.
        std::chrono::milliseconds ioTimeout{10000};
        // After an early answer (busy, size, another method) while body bytes are still on
        // their way: the sending side is shut and what the client still sends is read and
        // dropped, at most drainBytes and for at most drainTimeout, so that the client reads
        // the answer instead of a reset. After a whole request only what has already arrived
        // is dropped; the server does not wait for the client to close.
        std::chrono::milliseconds drainTimeout{2000};
        std::size_t drainBytes = 1 << 20;
    };

    explicit ThreadPerConnectionServer(HttpEndpoint& endpoint);
    ThreadPerConnectionServer(HttpEndpoint& endpoint, Options options);
    ~ThreadPerConnectionServer(); // stop()
    ThreadPerConnectionServer(const ThreadPerConnectionServer&) = delete;
    ThreadPerConnectionServer& operator=(const ThreadPerConnectionServer&) = delete;

    // Starts listening on the port on every local address. False when it cannot (port in use,
    // no permission, already started), with the reason in *error.
    bool start(std::uint16_t port, QString* error);
    // The port listened on (the one the system chose when start was given 0); 0 when stopped.
    std::uint16_t port() const;
    bool isListening() const;
    // True when an IPv6 socket (dual-stack) listens; false for the IPv4-only fallback.
    bool listensOnIPv6() const;
    // Closes the listening socket, ends every connection (a command that runs completes
    // first) and joins every thread. Safe to call more than once.
    void stop();

    // Threads serving a connection now.
    std::size_t workerCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quill
