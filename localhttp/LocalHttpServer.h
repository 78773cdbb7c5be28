#pragma once
// The local HTTP server of HTTP-server mode, on Boost.Beast: one I/O thread runs every
// connection, one command thread runs the commands. Every local address (IPv4 and, where the
// system has it, IPv6) or the one address configured; keep-alive off.
// Request handling is HttpEndpoint's; this class only moves bytes.
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quill {

class HttpEndpoint;

class LocalHttpServer {
public:
    struct Options {
        // Bound of the wait for the request header, and of the answer's sending.
        std::chrono::milliseconds ioTimeout{10000};
        // Bound of the wait for the body once the header is in: a body of at most 50000
        // bytes arrives in far less on any network the road runs on.
        std::chrono::milliseconds bodyTimeout{3000};
        // After an early answer (busy, size, another method) while body bytes are still on
        // their way: the sending side is shut and what the client still sends is read and
        // dropped, at most drainBytes and for at most drainTimeout, so that the client reads
        // the answer instead of a reset.
        std::chrono::milliseconds drainTimeout{2000};
        std::size_t drainBytes = 1 << 20;
        // Open connections at most: beyond, the oldest idle one (no request begun, or
        // answered) is closed for the newcomer; with none idle, the newcomer is.
        std::size_t maxConnections = 512;
        // After the system refused a connection for want of descriptors: the pause before
        // the next accept.
        std::chrono::milliseconds acceptPause{50};
    };

    explicit LocalHttpServer(HttpEndpoint& endpoint);
    LocalHttpServer(HttpEndpoint& endpoint, Options options);
    ~LocalHttpServer(); // stop()
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Starts listening on the port: on every local address when `address` is empty, else on
    // that address only. False when it cannot (port in use, no permission, not an address
    // of this computer, already started), with the reason in *error and the system's error
    // number in *systemError (0 when the failure is not the system's).
    bool start(std::uint16_t port, QString* error, const QString& address = QString(),
               int* systemError = nullptr);
    // The port listened on (the one the system chose when start was given 0); 0 when stopped.
    std::uint16_t port() const;
    bool isListening() const;
    // True when an IPv6 socket (dual-stack) listens on every address.
    bool listensOnIPv6() const;
    // Closes the listening socket, ends every connection (a command that runs completes
    // first) and joins both threads. Safe to call more than once.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace quill
