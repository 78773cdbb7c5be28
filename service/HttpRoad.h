#pragma once
// The local HTTP road put together: the endpoint that runs the commands on the engine, its
// guard against web pages (from the settings) and the listener on the command line's port.
#include "HttpEndpoint.h"

#include <QString>

#include <functional>
#include <memory>

namespace quill {

class Journal;
class KeyAccessHost;
class LocalHttpServer;
class SigningEngine;

// Where the local HTTP server listens and whom it serves: the command line's port and the
// settings' address and web-page origins.
struct HttpServerConfig {
    int port = 80;
    bool portOutOfRange = false; // the command line's word is no port number
    QString address;             // "HTTP Server Address", empty for every address
    QString allowedOrigins;      // "HTTP Allowed Origins"
};

class HttpRoad {
public:
    // `showStateWord` gets the exchange state word of each command, on a worker's thread.
    HttpRoad(SigningEngine& engine, KeyAccessHost& host, Journal& journal,
             std::function<void(const QString&)> showStateWord);
    ~HttpRoad();

    // Runs one command where the engine's work runs, and gives its outcome back to the
    // waiting command thread; unset, the command runs on that thread.
    std::function<CommandOutcome(const std::function<CommandOutcome()>&)> runOnEngine;

    // Starts listening. Empty when it listens; otherwise why not, already in the journal and
    // the log.
    QString start(const HttpServerConfig& config);
    // The workers end; they use the engine.
    void stop();
    // The port listened on; 0 when not listening.
    quint16 port() const;

private:
    SigningEngine& engine_;
    KeyAccessHost& host_;
    Journal& journal_;
    std::function<void(const QString&)> showStateWord_;
    // In this order: the listener's sessions use the endpoint.
    std::unique_ptr<HttpEndpoint> endpoint_;
    std::unique_ptr<LocalHttpServer> server_;
};

} // namespace quill
