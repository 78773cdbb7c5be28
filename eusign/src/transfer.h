// One POST to one network service (a time-stamp authority, an OCSP responder) through
// OpenSSL's HTTP client, over http or https, directly or through a proxy, bounded by a
// deadline in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/x509_vfy.h>

namespace eusign {

using Deadline = std::chrono::steady_clock::time_point;

enum class HttpOutcome { Ok, Unreachable, TimedOut, BadAnswer, Unsupported, TlsRefused };

// The request (DER, sent as contentType) and the type of the answer expected.
struct HttpPost {
    const char* contentType;
    const std::vector<uint8_t>& body;
    const char* expectedType;
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::Unreachable;
    std::string tlsReason; // with TlsRefused: why, for the user
};

// POSTs to an http:// or https:// URL and reads a DER answer of the expected type into
// answer. The connection is made without blocking, so that a refused connection or a failed
// name look-up ends at once and a silent server at the deadline. proxy: "host:port" or
// "http://host:port", empty for the environment's (https_proxy, http_proxy, no_proxy).
// trust: certificates besides the system's that an https server's chain may end in.
HttpResult httpPost(const std::string& url, const HttpPost& post, const std::string& proxy,
                    X509_STORE* trust, Deadline deadline, std::vector<uint8_t>& answer);

} // namespace eusign
