// Who sent a request, as the web-page guard judges it from Host, Origin and the Sec-Fetch-*
// headers: a request that carries a page's marks is never served as a local program's, an
// unlisted origin is never served, and an accepted Host holds nothing but a name or address
// and a port.
#include "FuzzSupport.h"
#include "WebRequestGuard.h"

using namespace quill;

namespace {

bool plainHostChars(const std::string& host) {
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    WebRequestGuard::Config config;
    config.allowedOrigins = fuzz::utf8Of(in.ConsumeRandomLengthString(128));
    config.serverAddress = fuzz::utf8Of(in.ConsumeRandomLengthString(48));
    config.hostName = "signhost";
    const WebRequestGuard guard(config);

    CallerHeaders caller;
    if (in.ConsumeBool())
        caller.origin = in.ConsumeRandomLengthString(128);
    if (in.ConsumeBool())
        caller.host = in.ConsumeRandomLengthString(128);
    if (in.ConsumeBool())
        caller.fetchMetadata.push_back("Sec-Fetch-Site");
    caller.preflight = in.ConsumeBool();
    caller.ambiguous = in.ConsumeBool();
    caller.localAddress = in.ConsumeRandomLengthString(48);

    const auto verdict = guard.judge(caller);
    using Kind = WebRequestGuard::Kind;
    if (caller.origin) {
        const bool listed = guard.allowedOrigins().contains(fuzz::utf8Of(*caller.origin));
        FUZZ_CHECK(verdict.kind != Kind::Local);
        FUZZ_CHECK(listed || verdict.kind == Kind::Refused);
        FUZZ_CHECK(verdict.kind != Kind::AllowedOrigin || verdict.origin == *caller.origin);
        FUZZ_CHECK(*caller.origin != "null" || verdict.kind == Kind::Refused);
    } else {
        FUZZ_CHECK(verdict.kind != Kind::AllowedOrigin);
        if (!caller.fetchMetadata.empty() || caller.preflight)
            FUZZ_CHECK(verdict.kind == Kind::Refused);
    }
    if (caller.ambiguous)
        FUZZ_CHECK(verdict.kind == Kind::Refused);
    if (caller.host && guard.hostAccepted(*caller.host, caller.localAddress))
        FUZZ_CHECK(plainHostChars(*caller.host));
    for (const QString& origin : guard.allowedOrigins())
        FUZZ_CHECK(origin != u"null" && origin != u"*" && !origin.contains(u' '));
    return 0;
}
