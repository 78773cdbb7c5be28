// The network services a signature may need (time-stamp authorities, OCSP responders): where
// they are, and one exchange with the first of a list that answers well.
#pragma once

#include "transfer.h"

#include <functional>
#include <string>
#include <vector>

namespace eusign {

struct NetworkSettings {
    std::string tspAddress;  // time-stamp authorities; empty: signatures carry no token
    std::string ocspAddress; // OCSP responders; empty: the certificate's own address
    std::string proxy;       // host:port; empty: the environment's (https_proxy, http_proxy)
    int timeoutMs = 5000;    // bounds every exchange with either, all its addresses together
    bool longTerm = false;   // Level=LT: signatures carry their chain and its status
};

// The [signing] section of the deployment file (QUILLBOX_DEPLOYMENT): TspAddress,
// OcspAddress, Proxy, NetworkTimeout, Level. Read again only when the file changes.
NetworkSettings networkSettings();

// The addresses of a setting, separated by blanks, in order.
std::vector<std::string> addressList(const std::string& setting);

// What a caller makes of an answer: empty when it serves, else why not (a user's text).
using AnswerCheck = std::function<std::string(const std::vector<uint8_t>& answer)>;

struct ServiceRound {
    bool answered = false;
    std::string address;  // the one that answered well
    bool standby = false; // another address was tried before it
    // Each failed attempt: "address — reason", joined by "; "; the reason alone when the
    // list has one address.
    std::string reasons;
};

// Asks the addresses in turn, the one that last answered well first, until one gives an
// answer that check accepts. A refused connection, a failed name look-up, a refused TLS
// server or a bad answer moves on at once; a silent server after its share of the time:
// the time left divided by the addresses left, so that the whole round stays within
// timeoutMs and a fast failure leaves its time to the others. transportPrefix goes before
// the reason of an exchange that failed ("служба OCSP: ").
ServiceRound askInTurn(const std::vector<std::string>& addresses, const HttpPost& post,
                       const NetworkSettings& settings, X509_STORE* trust,
                       const char* transportPrefix, const AnswerCheck& check);

// The outcome as the end of a user's text, in Russian ("сервер не отвечает" ...).
std::string outcomeText(const HttpResult& result, int timeoutMs);

} // namespace eusign
