#pragma once
// The local HTTP endpoint's request handling, without a socket: the busy and size rules,
// the request values, the call of the command and the answers of the HTTP contract.
// The transport (LocalHttpServer) feeds it a request head, reads the body when asked, and
// writes the answer it gives.
#include "PasswordBackoff.h"
#include "RequestValues.h"
#include "WebRequestGuard.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quill {

class Journal;

// What the transport knows once the request header is in.
struct RequestHead {
    std::string method;              // as received; compared upper-case
    std::string target;              // the request target: path and query
    std::int64_t contentLength = -1; // -1 when the request has no Content-Length
    std::string contentType;         // the Content-Type header, raw (journalled only)
    std::string peer;                // the client's address, for the password back-off
    CallerHeaders caller;            // who sent it: a local program or a web page
};

// An answer of the contract: status line and body. Every answer carries Content-Type
// "text/plain; charset=UTF-8", Content-Encoding "utf-8" and Content-Length.
struct HttpAnswer {
    int status = 200;
    std::string reason = "OK";
    std::string body;                                         // ASCII
    std::vector<std::pair<std::string, std::string>> headers; // beyond the common ones
};

// The command the endpoint executes (HTTPServerRequestCompleted) and what it gives back.
struct CommandInput {
    QString command;
    QString password;
    QString postData;
    QString postData2;
};
// What the key said to the request's password, when the command got that far.
enum class KeyVerdict { NotTried, Refused, Accepted };
struct CommandOutcome {
    QString status; // "OK" on success, otherwise the error message
    QString answer; // the body of a 200 answer
    KeyVerdict key = KeyVerdict::NotTried;
};
using CommandExecutor = std::function<CommandOutcome(const CommandInput&)>;

// ServiceBusy: one flag for the whole endpoint, set while a request executes.
class ServiceBusy {
public:
    bool isSet() const { return flag_.load(std::memory_order_acquire); }
    // The test and the set in one step: true when this caller set it.
    bool trySet() {
        bool expected = false;
        return flag_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    void clear() { flag_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> flag_{false};
};

// Holds ServiceBusy from a successful trySet until release() or destruction, whatever way
// the handling ends.
class BusyGuard {
public:
    BusyGuard() = default;
    explicit BusyGuard(ServiceBusy& busy) : busy_(busy.trySet() ? &busy : nullptr) {}
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    BusyGuard(BusyGuard&& other) noexcept : busy_(other.busy_) { other.busy_ = nullptr; }
    BusyGuard& operator=(BusyGuard&& other) noexcept {
        if (this != &other) {
            release();
            busy_ = other.busy_;
            other.busy_ = nullptr;
        }
        return *this;
    }
    ~BusyGuard() { release(); }
    bool holds() const { return busy_ != nullptr; }
    void release() {
        if (busy_)
            busy_->clear();
        busy_ = nullptr;
    }

private:
    ServiceBusy* busy_ = nullptr;
};

// The answers of the contract.
HttpAnswer busyAnswer();                                 // 204 "BUSY", no body
HttpAnswer oversizedAnswer();                            // 205 "ERROR", no body
HttpAnswer emptyOkAnswer();                              // 200 "OK", no body
HttpAnswer commandAnswer(const CommandOutcome& outcome); // 200 with the answer, or 203
HttpAnswer errorAnswer(const QString& text);             // 203 "ERROR", the text in Base64
HttpAnswer webRefusalAnswer();                           // 403 "ERROR", webRefusalMessage()
// The answer to the preflight of a listed origin.
HttpAnswer preflightAnswer(const std::string& origin, bool privateNetwork);

// The endpoint's handlers, shared by every connection. Thread-safe.
class HttpEndpoint {
public:
    HttpEndpoint(Journal& journal, CommandExecutor executor,
                 PasswordBackoff::Policy backoff = PasswordBackoff::Policy{},
                 WebRequestGuard::Config web = WebRequestGuard::Config());

    Journal& journal() { return journal_; }
    const WebRequestGuard& webGuard() const { return web_; }
    ServiceBusy& serviceBusy() { return busy_; }
    PasswordBackoff& backoff() { return backoff_; }

    // One request from head to answer. Create one per request.
    class Exchange {
    public:
        Exchange(HttpEndpoint& endpoint, RequestHead head);
        // After the header: true when the transport must read the body (bodyBytes() bytes,
        // its Content-Length), then call takeBusy and onBody; false when answer() is final and no
        // body byte is to be read. ServiceBusy is not held while the body arrives.
        bool onHeader();
        std::size_t bodyBytes() const;
        // Once the whole body is in: takes ServiceBusy; false when another request holds
        // it, and answer() is then the busy answer.
        bool takeBusy();
        // Gives ServiceBusy back after takeBusy, to take it again later.
        void yieldBusy() { busy_.release(); }
        // The body bytes: runs the command (taking ServiceBusy first when takeBusy was not
        // called), gives the key's verdict to the back-off and frees ServiceBusy.
        void onBody(std::string_view body);
        // With Access-Control-Allow-Origin for a listed origin.
        HttpAnswer answer() const;
        // Whose refused passwords make this request wait: the client's address, or for a
        // listed origin that origin on its own, apart from the local programs.
        const std::string& backoffKey() const { return backoffKey_; }

    private:
        // The busy answer, journalled.
        void answerBusy();
        void commandGetHeader();
        void commandGetBody(std::string_view body);
        void fail(const QString& message);

        HttpEndpoint& endpoint_;
        RequestHead head_;
        QString method_;
        RequestValues values_;
        BusyGuard busy_;
        bool wantsBody_ = false;
        KeyVerdict verdict_ = KeyVerdict::NotTried;
        HttpAnswer answer_;
        std::string allowedOrigin_; // the listed origin that sent the request
        std::string backoffKey_;
    };

    // After a command from `address`: the back-off learns the key's verdict; each new step
    // of the wait is journalled once.
    void passwordVerdict(const std::string& address, KeyVerdict verdict);

    // HTTPServerCommandOther: any method but GET, HEAD and POST.
    HttpAnswer HTTPServerCommandOther(const QString& method);
    // HTTPServerCommandError: an exception escaped a command handler.
    HttpAnswer HTTPServerCommandError(const QString& message);
    // One bare journal line each.
    void HTTPServerException(const QString& message);
    void HTTPServerListenException(const QString& message);
    void HTTPServerStatus(const QString& statusText);

private:
    void journalAnswer(const HttpAnswer& answer);
    // A request from a web page: the refusal, journalled once per burst.
    HttpAnswer refuseWebRequest(const CallerHeaders& caller);

    Journal& journal_;
    CommandExecutor executor_;
    ServiceBusy busy_;
    PasswordBackoff backoff_;
    WebRequestGuard web_;
};

} // namespace quill
