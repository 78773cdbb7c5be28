// The network services a signature may need (a time-stamp authority, an OCSP responder):
// where they are, and one POST to them through OpenSSL's HTTP client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace eusign {

struct NetworkSettings {
    std::string tspAddress;  // time-stamp authority; empty: signatures carry no token
    std::string ocspAddress; // OCSP responder; empty: the certificate's own address
    int timeoutMs = 5000;    // bounds every exchange with either
    bool longTerm = false;   // Level=LT: signatures carry their chain and its status
};

// The [signing] section of the deployment file (QUILLBOX_DEPLOYMENT): TspAddress,
// OcspAddress, NetworkTimeout, Level. Read again only when the file changes.
NetworkSettings networkSettings();

enum class HttpOutcome { Ok, Unreachable, TimedOut, BadAnswer, Unsupported };

// POSTs body to an http:// URL and reads an answer of expectedType; the whole exchange,
// connection included, within timeoutMs (rounded up to whole seconds, OpenSSL's unit).
HttpOutcome httpPost(const std::string& url, const char* contentType,
                     const std::vector<uint8_t>& body, const char* expectedType, int timeoutMs,
                     std::vector<uint8_t>& answer);

// The outcome as the end of a user's text, in Russian ("сервер не отвечает" ...).
std::string outcomeText(HttpOutcome outcome, int timeoutMs);

} // namespace eusign
