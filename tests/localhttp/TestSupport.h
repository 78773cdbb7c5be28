#pragma once
// Helpers of the local HTTP tests: a journal that records, and a raw HTTP client over a plain
// socket (so the bytes on the wire are what is checked).
#include "Journal.h"

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quill::test {

class RecordingJournal : public Journal {
public:
    struct Line {
        bool bare;
        QString text;
    };
    explicit RecordingJournal(bool verbose = false) : verbose_(verbose) {}
    void writeJournal(const QString& text) override { add(false, text); }
    void bareJournal(const QString& text) override { add(true, text); }
    bool verbose() const override { return verbose_; }
    void setVerbose(bool on) { verbose_ = on; }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    QStringList texts() const;
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // True when some line's text contains `needle`.
    bool mentions(const QString& needle) const;

private:
    void add(bool bare, const QString& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({bare, text});
    }
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    bool verbose_;
};

// One HTTP exchange as the client saw it.
struct Reply {
    bool received = false; // a status line came back
    std::string raw;       // every byte up to the server's close
    std::string statusLine;
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers; // names lower-case
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

Reply parseReply(const std::string& raw);

// A blocking client socket with a receive time-out (20 s unless told).
class Client {
public:
    // address "127.0.0.1" or "::1"; source: the IPv4 address to connect from (e.g. 127.0.0.2)
    Client(const std::string& address, int port, const std::string& source = {}, int seconds = 20);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // Reads until `marker` has arrived (or close); returns what came.
    std::string readUntil(const std::string& marker);
    // Reads until the server closes.
    std::string readAll();
    Reply exchange(const std::string& request) {
        send(request);
        return parseReply(readAll());
    }

private:
    int fd_ = -1;
    std::string pending_;
};

// Sends one raw request on a new connection and reads the answer up to the close.
Reply request(int port, const std::string& raw, const std::string& address = "127.0.0.1");
// The same from a given source address, waiting at most `seconds` for the answer.
Reply requestFrom(int port, const std::string& raw, const std::string& address,
                  const std::string& source, int seconds = 20);

// "POST /<document>?<query> HTTP/1.1" with Content-Length and the body.
std::string post(const std::string& document, const std::string& query, const std::string& body,
                 const std::string& extraHeaders = {});
std::string withoutBody(const std::string& method, const std::string& target,
                        const std::string& extraHeaders = {});

// The UTF-8 text of a MIME Base64 body.
QString decodeBody(const Reply& reply);

// The descriptors this process has open now.
int openDescriptors();

} // namespace quill::test
