#pragma once
// Keeps web pages off the signing port. The callers of this road are local programs: they
// send no Origin and no Sec-Fetch-* header and address the port by a loopback name, the
// configured address or this machine's name. A browser sends those headers on every request a
// page makes, and a page that rebinds its own DNS name to 127.0.0.1 still sends its own name
// as Host. Such requests are judged from the header alone, before anything else of the road.
#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// The headers that tell who sent a request, as the transport found them.
struct CallerHeaders {
    std::optional<std::string> origin;      // Origin, when present (any value, "null" included)
    std::optional<std::string> host;        // Host, when present
    std::vector<std::string> fetchMetadata; // names of the Sec-Fetch-* headers present
    bool ambiguous = false;                 // Origin or Host more than once
    bool preflight = false;                 // Access-Control-Request-Method present
    bool privateNetwork = false;            // Access-Control-Request-Private-Network: true
    std::string localAddress;               // the address of ours the connection came in on
};

// This machine's host name, as the system gives it; empty when it gives none.
std::string thisMachineName();

struct WebGuardConfig {
    QString allowedOrigins; // "HTTP Allowed Origins": exact origins, blank-separated
    QString serverAddress;  // "HTTP Server Address", empty when not set
    std::string hostName = thisMachineName();
};

class WebRequestGuard {
public:
    using Config = WebGuardConfig;
    enum class Kind { Local, AllowedOrigin, Refused };
    struct Verdict {
        Kind kind = Kind::Local;
        std::string origin; // the listed origin, for AllowedOrigin
    };
    using Clock = std::chrono::steady_clock;

    explicit WebRequestGuard(Config config = Config());

    Verdict judge(const CallerHeaders& caller) const;
    // Host (with or without a port) names this computer as a local program would.
    bool hostAccepted(const std::string& host, const std::string& localAddress) const;
    const QStringList& allowedOrigins() const { return allowed_; }
    // Entries of the list that are no origin a browser sends ("null", "*", with a path...).
    const QStringList& ignoredOrigins() const { return ignored_; }

    // A refusal at `now`: true when it begins a burst and is to be journalled. A burst ends
    // after `quiet` without a refusal; one that goes on is journalled again every `reminder`.
    bool refusalBeginsBurst(Clock::time_point now);
    static constexpr std::chrono::seconds quiet{10};
    static constexpr std::chrono::minutes reminder{10};

private:
    QStringList allowed_;
    QStringList ignored_;
    QString serverAddress_;
    std::string hostName_;

    std::mutex burstMutex_;
    std::optional<Clock::time_point> lastRefusal_;
    Clock::time_point burstJournalled_;
};

// The journal line of a refusal burst, naming the origin and host of the request that began it.
QString webRefusalJournalLine(const CallerHeaders& caller);
// The message a refused request gets (in Base64, as the road's errors are).
QString webRefusalMessage();

} // namespace quill
