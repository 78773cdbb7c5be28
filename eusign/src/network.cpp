#include "network.h"

#include "FileStamp.h"
#include "IniFile.h"
#include "OpenSslOwned.h"
#include "UserData.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <openssl/bioerr.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>

namespace eusign {
namespace {

constexpr size_t kAnswerMax = size_t(1) << 20; // far beyond any token or OCSP answer
constexpr int kTimeoutMinMs = 100;

struct SettingsCache {
    std::mutex mutex;
    std::string path;
    quill::FileStamp stamp;
    bool read = false;
    NetworkSettings settings;
};

NetworkSettings readSettings(const std::string& path) {
    NetworkSettings s;
    const quill::IniFile file = quill::IniFile::read(path);
    s.tspAddress = file.value("signing", "TspAddress").value_or(std::string());
    s.ocspAddress = file.value("signing", "OcspAddress").value_or(std::string());
    const std::string level = file.value("signing", "Level").value_or(std::string());
    s.longTerm = level == "LT" || level == "lt";
    const std::string timeout = file.value("signing", "NetworkTimeout").value_or(std::string());
    if (!timeout.empty()) {
        char* end = nullptr;
        const long ms = std::strtol(timeout.c_str(), &end, 10);
        // A value that is not a number keeps the default rather than no bound at all.
        if (end && *end == '\0' && ms > 0)
            s.timeoutMs = static_cast<int>(std::max<long>(kTimeoutMinMs, std::min(ms, 600000L)));
    }
    return s;
}

} // namespace

NetworkSettings networkSettings() {
    static SettingsCache cache;
    const std::string path = quill::environmentValue("QUILLBOX_DEPLOYMENT");
    const quill::FileStamp stamp =
        path.empty() ? quill::FileStamp() : quill::regularFileStamp(path);
    const bool present = stamp.valid();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.read || cache.path != path || !cache.stamp.sameContent(stamp)) {
        cache.settings = present ? readSettings(path) : NetworkSettings();
        cache.path = path;
        cache.stamp = stamp;
        cache.read = true;
    }
    return cache.settings;
}

HttpOutcome httpPost(const std::string& url, const char* contentType,
                     const std::vector<uint8_t>& body, const char* expectedType, int timeoutMs,
                     std::vector<uint8_t>& answer) {
    char *host = nullptr, *port = nullptr, *path = nullptr;
    int ssl = 0;
    if (!OSSL_HTTP_parse_url(url.c_str(), &ssl, nullptr, &host, &port, nullptr, &path, nullptr,
                             nullptr)) {
        ERR_clear_error();
        return HttpOutcome::Unsupported;
    }
    const auto freeParts = [&] {
        OPENSSL_free(host);
        OPENSSL_free(port);
        OPENSSL_free(path);
    };
    if (ssl) {
        // TLS would need a connection callback of our own; the services are plain HTTP, as
        // their answers are signed.
        freeParts();
        return HttpOutcome::Unsupported;
    }
    quill::openssl::Owned<BIO> request(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
    const int seconds = (timeoutMs + 999) / 1000;
    const auto start = std::chrono::steady_clock::now();
    quill::openssl::Owned<BIO> reply(
        request ? OSSL_HTTP_transfer(nullptr, host, port, path, 0, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, 0, nullptr, contentType,
                                     request.get(), expectedType, 1, kAnswerMax, seconds, 0)
                : nullptr);
    freeParts();
    if (!reply) {
        const unsigned long err = ERR_peek_last_error();
        ERR_clear_error();
        // OpenSSL retries a refused connection until the time is up: no connection within
        // it is an unreachable server, a connection without an answer a late one.
        if (ERR_GET_LIB(err) == ERR_LIB_BIO && (ERR_GET_REASON(err) == BIO_R_CONNECT_TIMEOUT ||
                                                ERR_GET_REASON(err) == BIO_R_CONNECT_ERROR))
            return HttpOutcome::Unreachable;
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent >= std::chrono::seconds(seconds))
            return HttpOutcome::TimedOut;
        // An HTTP-level failure (a status other than 200, a wrong content type, a broken
        // answer) once a connection stood; anything else is no connection at all.
        if (ERR_GET_LIB(err) == ERR_LIB_HTTP && ERR_GET_REASON(err) != HTTP_R_CONNECT_FAILURE &&
            ERR_GET_REASON(err) != HTTP_R_SERVER_CANCELED_CONNECTION &&
            ERR_GET_REASON(err) != HTTP_R_ERROR_RECEIVING &&
            ERR_GET_REASON(err) != HTTP_R_ERROR_SENDING &&
            ERR_GET_REASON(err) != HTTP_R_FAILED_READING_DATA)
            return HttpOutcome::BadAnswer;
        return HttpOutcome::Unreachable;
    }
    char* bytes = nullptr;
    const long n = BIO_get_mem_data(reply.get(), &bytes);
    answer.assign(bytes, bytes + (n > 0 ? n : 0));
    return HttpOutcome::Ok;
}

std::string outcomeText(HttpOutcome outcome, int timeoutMs) {
    switch (outcome) {
    case HttpOutcome::Ok:
        return std::string();
    case HttpOutcome::Unreachable:
        return "сервер недоступен";
    case HttpOutcome::TimedOut:
        return "сервер не ответил за " + std::to_string(timeoutMs) + " мс";
    case HttpOutcome::BadAnswer:
        return "сервер дал неверный ответ";
    case HttpOutcome::Unsupported:
        return "адрес сервера не поддерживается (нужен http://)";
    }
    return std::string();
}

} // namespace eusign
