#pragma once
// One connection of the local HTTP server, from its request header to its answer, and what
// the connections of one running server share. The listener (LocalHttpServer.cpp) accepts
// them; request handling is HttpEndpoint's. Private to this folder.
#include "HttpEndpoint.h"
#include "LocalHttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace quill::httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

class Session;

// What one start of the server sets up for its connections. The list outlives the
// io_context, whose destruction ends the sessions still waiting in it.
struct Connections {
    Connections(HttpEndpoint& e, const LocalHttpServer::Options& o, const std::atomic<bool>& s)
        : endpoint(e), options(o), stopping(s) {}

    // An I/O error, journalled unless the server is stopping.
    void report(const error_code& ec) const;
    // Closes the oldest connection that holds no request (or only an answered one); failing
    // that, the oldest one still sending its body. False when every one executes or answers.
    bool closeOldest();

    HttpEndpoint& endpoint;
    const LocalHttpServer::Options& options;
    const std::atomic<bool>& stopping;
    std::list<Session*> sessions; // oldest first; touched on the I/O thread only
    std::size_t open = 0;         // sessions not yet closed
    asio::io_context ioc{1};
    asio::thread_pool commands{1}; // the one command thread
};

// One connection, one request: header, the endpoint's decision, body, command, answer.
class Session : public std::enable_shared_from_this<Session> {
public:
    // Which connections make room for a newcomer first: those that hold no request.
    enum class Phase { Header, Body, Running, Writing, Draining };

    Session(Connections& run, tcp::socket socket);
    ~Session();

    Phase phase() const { return phase_; }
    bool closed() const { return closed_; }
    void close();
    void start();

private:
    void onHeader(error_code ec);
    void readBody();
    void execute();
    void answer();
    void finish();
    void drain();

    Connections& run_;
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

} // namespace quill::httpserver
