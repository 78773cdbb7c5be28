/*
 * Reads the signing services' network settings and sends a request to a list of addresses until
 * one gives a good answer. networkSettings keeps the parsed file and reads it again only when its
 * path or stamp changes. askInTurn divides one time limit among the addresses and starts with the
 * one that last answered for the same list. The settings cache and the memory of answers are
 * shared by the whole process, each under its own mutex.
 */
#include "network.h"

#include "FileStamp.h"
#include "IniFile.h"
#include "OpenSslOwned.h"
#include "UserData.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

namespace eusign {
namespace {

constexpr int kTimeoutMinMs = 100;

// All fields but the mutex are read and written under it; path and stamp tell which state of which
// file the settings came from.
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
    s.proxy = file.value("signing", "Proxy").value_or(std::string());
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
    // Stamped before the file is read: if the file changes in between, the older stamp is stored
    // and the next call finds a difference and reads again.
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
    // Returned by value while the lock is held, so the caller's copy is not affected by a later
    // reload.
    return cache.settings;
}

std::vector<std::string> addressList(const std::string& setting) {
    std::vector<std::string> list;
    size_t at = 0;
    while (at < setting.size()) {
        const size_t begin = setting.find_first_not_of(" \t", at);
        if (begin == std::string::npos)
            break;
        // For the last address find_first_of gives npos, which min turns into the length of the
        // setting. "a  b" yields "a" and "b"; a blank setting yields nothing.
        const size_t end = std::min(setting.find_first_of(" \t", begin), setting.size());
        list.push_back(setting.substr(begin, end - begin));
        at = end;
    }
    return list;
}

namespace {

// The address of each list that last answered well, by the list, so that the next round
// starts there.
class LastAnswered {
public:
    std::string of(const std::string& list) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byList_.find(list);
        return it == byList_.end() ? std::string() : it->second;
    }
    void set(const std::string& list, const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keeps the map from growing without end as settings change. Forgetting is cheap: the next
        // round just starts with the first address again.
        if (byList_.size() >= kListsMax)
            byList_.clear();
        byList_[list] = address;
    }

private:
    static constexpr size_t kListsMax = 64;
    std::mutex mutex_;
    std::map<std::string, std::string> byList_;
};

LastAnswered& lastAnswered() {
    static LastAnswered l;
    return l;
}

} // namespace

// Returns at the first answer that check accepts by giving an empty text; otherwise the reasons of
// all attempts are joined. An empty list of addresses gives a round neither answered nor with
// reasons.
ServiceRound askInTurn(const std::vector<std::string>& addresses, const HttpPost& post,
                       const NetworkSettings& settings, X509_STORE* trust,
                       const char* transportPrefix, const AnswerCheck& check) {
    std::vector<std::string> order = addresses;
    // Built from the addresses as given, not from the changed order, so the same list finds its
    // entry whichever address went first.
    std::string key;
    for (const std::string& a : addresses)
        key += a + ' ';
    if (order.size() > 1) {
        const auto last = std::find(order.begin(), order.end(), lastAnswered().of(key));
        // Moves one address to the front and keeps the order of the others: A, B, C with C
        // remembered becomes C, A, B.
        if (last != order.end())
            std::rotate(order.begin(), last, last + 1);
    }
    ServiceRound round;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(settings.timeoutMs);
    for (size_t i = 0; i < order.size() && !round.answered; ++i) {
        const long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
        const int left = static_cast<int>(std::max(0LL, settings.timeoutMs - spent));
        // The time left is split evenly among the addresses not yet tried. With 9000 ms and three
        // addresses the first gets 3000; if it fails after 1000, the second gets 8000 / 2 = 4000,
        // and the last gets all that remains.
        const int share = left / static_cast<int>(order.size() - i);
        std::vector<uint8_t> answer;
        const HttpResult result = httpPost(
            order[i], post, settings.proxy, trust,
            std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(share)),
            answer);
        std::string why = result.outcome == HttpOutcome::Ok
                              ? check(answer)
                              : transportPrefix + outcomeText(result, share);
        if (why.empty()) {
            round.answered = true;
            round.address = order[i];
            // True when an address tried earlier in this round failed, by the order used here and
            // not by the one in the setting.
            round.standby = i > 0;
        } else {
            if (!round.reasons.empty())
                round.reasons += "; ";
            round.reasons += order.size() > 1 ? order[i] + " — " + why : why;
        }
    }
    if (round.answered && order.size() > 1)
        lastAnswered().set(key, round.address);
    return round;
}

// The text is for the user; timeoutMs matters only for TimedOut and tlsReason only for TlsRefused.
std::string outcomeText(const HttpResult& result, int timeoutMs) {
    switch (result.outcome) {
    case HttpOutcome::Ok:
        return std::string();
    case HttpOutcome::Unreachable:
        return "сервер недоступен";
    case HttpOutcome::TimedOut:
        return "сервер не ответил за " + std::to_string(timeoutMs) + " мс";
    case HttpOutcome::BadAnswer:
        return "сервер дал неверный ответ";
    case HttpOutcome::Unsupported:
        return "адрес сервера не поддерживается (нужен http:// или https://)";
    case HttpOutcome::TlsRefused:
        return "сервер https отклонен: " + result.tlsReason;
    }
    return std::string();
}

} // namespace eusign
