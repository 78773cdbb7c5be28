// Reading the signing key into the library: the location, the password loop over the users,
// the messages of a failed read, and the reads made for requests.
#include "EngineState.h"

#include "AnsiCodec.h"
#include "Journal.h"
#include "KeyMediaCatalogue.h"
#include "TextConv.h"
#include "UserSlots.h"

#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <utility>

namespace quill {

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

constexpr quint32 kNoKeyFile = EU_ERROR_NO_KEY_FILE;
constexpr quint32 kNoKeyOnMedia = EU_ERROR_NO_KEY_ON_MEDIA;
constexpr quint32 kBadPassword = EU_ERROR_BAD_PASSWORD;

// The text strictly between positions a and b; false when b does not follow a.
bool between(const QString& text, qsizetype a, qsizetype b, QStringView* out) {
    if (a < 0 || b <= a)
        return false;
    *out = QStringView(text).mid(a + 1, b - a - 1);
    return true;
}

// A non-negative decimal integer that fits in 32 bits, digits only.
bool parseIndex(QStringView text, quint32* value) {
    if (text.isEmpty() || text.size() > 10)
        return false;
    quint64 v = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + static_cast<quint64>(c.unicode() - u'0');
    }
    if (v > std::numeric_limits<quint32>::max())
        return false;
    *value = static_cast<quint32>(v);
    return true;
}

QString ownerText(const EU_CERT_OWNER_INFO& info, char* EU_CERT_OWNER_INFO::*field) {
    return info.bFilled ? AnsiTextToString(info.*field) : QString();
}

} // namespace

QString KeyAccess::readErrorText() const {
    const quint32 code = d_->lastLibraryError;
    return msg::M3KeyReadFailed + QString::number(code) + QStringLiteral(" : ") +
           errorDescription(code);
}

void KeyAccess::copyPasswordToMedia() {
    // KeyMedia keeps at most 64 characters and the NUL.
    char* dst = d_->keyMedia.szPassword;
    std::memset(dst, 0, kMediaPasswordSize);
    const size_t n = qstrnlen(d_->keyPassword, kMediaPasswordSize - 1);
    std::memcpy(dst, d_->keyPassword, n);
}

void KeyAccess::tryPassword(const QString& password) {
    setKeyPassword(password);
    copyPasswordToMedia();
}

void KeyAccess::noteFailure(const QString& text) {
    // One line, in the journal as in the answer file a road may write of it.
    const QString line = singleLine(text);
    d_->host.journal().writeJournal(line);
    if (d_->read)
        d_->read->failure = line;
}

void KeyAccess::setUsers(KeyUsersSnapshot users) {
    std::lock_guard lock(usersMutex_);
    users_ = std::move(users);
}

KeyUsersSnapshot KeyUsersSnapshot::of(const KeyUsers& users) {
    KeyUsersSnapshot s;
    const int count = std::min(users.userCount(), kUserSlots);
    for (int i = 0; i < count; ++i)
        s.passwords.push_back(users.userPassword(i));
    s.current = users.currentUser();
    return s;
}

void KeyAccess::takeLocation(bool requestMode) {
    State& s = *d_;
    const KeyLocation loc = s.host.keyLocation();
    if (loc.fromCommandLine) {
        s.host.journal().writeJournal(msg::M7ReadingFromCommandLine);
        s.keyMedia.dwTypeIndex = static_cast<uint32_t>(std::max(loc.commandLineType, 0));
        s.keyMedia.dwDevIndex = static_cast<uint32_t>(std::max(loc.commandLineDevice, 0));
        return;
    }
    if (requestMode)
        s.host.journal().writeJournal(msg::M8ReadingForRequest);
    SetKeyMediaValues();
}

void KeyAccess::SetKeyMediaValues() {
    Guard g(mutex_);
    State& s = *d_;
    const KeyLocation loc = s.host.keyLocation();
    if (loc.comboIndex == 0) {
        s.keyMedia.dwTypeIndex = 0;
        s.keyMedia.dwDevIndex = 0;
        return;
    }
    const QString& text = loc.comboText;
    const qsizetype open = text.indexOf(u'(');
    const qsizetype comma = text.indexOf(u',');
    const qsizetype close = text.indexOf(u')');
    if (open < 0 || comma < 0 || close < 0)
        return;
    QStringView part;
    quint32 value = 0;
    if (!between(text, open, comma, &part) || !parseIndex(part, &value)) {
        s.host.journal().bareJournal(msg::SetKeyMediaValuesError + text);
        return;
    }
    s.keyMedia.dwTypeIndex = value;
    if (!between(text, comma, close, &part) || !parseIndex(part, &value)) {
        s.host.journal().bareJournal(msg::SetKeyMediaValuesError + text);
        return;
    }
    s.keyMedia.dwDevIndex = value;
}

quint32 KeyAccess::ReadKeyFromMedia() {
    Guard g(mutex_);
    State& s = *d_;
    if (!s.loaded)
        return s.lastLibraryError = kLibraryNotLoaded;
    const KeyLocation loc = s.host.keyLocation();
    quint32 code;
    if (loc.comboIndex != 0) {
        code = s.lib.ReadPrivateKey(&s.keyMedia, &s.keyOwnerInfo);
    } else {
        char fileName[kMaxKeyFileNameChars + 1] = {};
        const QByteArray ansi = toAnsi(loc.keyFileName.left(kMaxKeyFileNameChars));
        const qsizetype nul = ansi.indexOf('\0');
        const qsizetype n = std::min<qsizetype>(nul >= 0 ? nul : ansi.size(), kMaxKeyFileNameChars);
        std::memcpy(fileName, ansi.constData(), static_cast<size_t>(n));
        code = s.lib.ReadPrivateKeyFile(fileName, s.keyPassword, &s.keyOwnerInfo);
    }
    s.lastLibraryError = code;
    // Own copies of the owner's texts: after a good read, or cleared with the flag.
    if (!s.keyOwnerInfo.bFilled || code == 0) {
        s.serial = ownerText(s.keyOwnerInfo, &EU_CERT_OWNER_INFO::pszSerial);
        s.owner = ownerText(s.keyOwnerInfo, &EU_CERT_OWNER_INFO::pszSubjCN);
        s.organisation = ownerText(s.keyOwnerInfo, &EU_CERT_OWNER_INFO::pszSubjOrg);
        int64_t notAfter = 0;
        s.notAfter.reset();
        if (s.keyOwnerInfo.bFilled && s.lib.GetOwnCertNotAfter &&
            s.lib.GetOwnCertNotAfter(&notAfter) == 0)
            s.notAfter = notAfter;
    }
    publishFacts();
    return code;
}

void KeyAccess::ShowKeyReadError(KeyDisplay display, const QString& description) {
    Guard g(mutex_);
    State& s = *d_;
    if (display != KeyDisplay::ShowInfo)
        return;
    const quint32 code = s.lastLibraryError;
    const bool onFile = s.host.keyLocation().comboIndex == 0;
    QString text;
    if (code == kNoKeyOnMedia || (code == kNoKeyFile && onFile)) {
        text = onFile ? msg::BadKeyFile : msg::BadLocation;
    } else if (code == kBadPassword) {
        // KeyPassword holds the password tried last: the request's, or the user's.
        text = s.keyPassword[0] == '\0' ? msg::EnterPassword : msg::WrongPassword;
    } else {
        text = description;
    }
    if (!text.isEmpty())
        s.host.setMessageLine(text, true);
}

void KeyAccess::reportRequestError(const QString& text, quint32 code) {
    if (d_->requestReport)
        d_->requestReport(text, code);
    else
        d_->host.returnErrorMessageToServer(text, code);
}

bool KeyAccess::successEnding() {
    State& s = *d_;
    s.host.journal().writeJournal(msg::M4KeyReady);
    if (s.keyOwnerInfo.bFilled)
        s.host.setMessageLine(keyOwnerMessage(), false);
    return true;
}

KeyRead KeyAccess::OpenSigningKey(bool requestMode, KeyDisplay display) {
    Guard g(mutex_);
    State& s = *d_;
    const bool outerMode = s.requestMode;
    s.requestMode = requestMode;
    KeyRead read;
    KeyRead* const outerRead = std::exchange(s.read, &read);
    const auto restore = qScopeGuard([&] {
        s.requestMode = outerMode;
        s.read = outerRead;
    });
    read.ready = openSigningKey(requestMode, display);
    read.code = s.lastLibraryError;
    return read;
}

bool KeyAccess::openSigningKey(bool requestMode, KeyDisplay display) {
    State& s = *d_;
    if (display == KeyDisplay::ShowInfo)
        s.host.setMessageLine(QString(), false);
    if (!libraryInitialized()) {
        s.lastLibraryError = initializeLibrary();
        if (!libraryInitialized()) {
            s.host.stopService();
            const QString m1 = initializationErrorMessage(s.lastLibraryError);
            if (requestMode)
                reportRequestError(m1, 0);
            else
                noteFailure(m1);
            ShowKeyReadError(display, msg::M2CryptoInitFailed);
            return false;
        }
    }
    s.lib.SetUIMode(0);
    if (!requestMode)
        return interactiveRead(display);

    // Request mode: the key is read on every call, held or not.
    takeLocation(true);
    copyPasswordToMedia();
    s.lastLibraryError = ReadKeyFromMedia();
    if (s.lastLibraryError != 0) {
        reportRequestError(readErrorText(), s.lastLibraryError);
        ShowKeyReadError(display, QString());
        return false;
    }
    if (s.lib.IsPrivateKeyReaded() != 0)
        return successEnding();
    reportRequestError(msg::M6KeyNotRead, 0);
    return false;
}

bool KeyAccess::interactiveRead(KeyDisplay display) {
    State& s = *d_;
    if (s.lib.IsPrivateKeyReaded() != 0)
        return successEnding();
    takeLocation(false);

    const auto fail = [&] {
        s.host.stopService();
        noteFailure(readErrorText());
        ShowKeyReadError(display, errorDescription(s.lastLibraryError));
        return false;
    };

    if (s.keyPassword[0] != '\0') {
        // A password given by the caller (the exchange folder): one read, no other user.
        copyPasswordToMedia();
        s.lastLibraryError = ReadKeyFromMedia();
        if (s.lastLibraryError != 0) {
            s.host.stopService();
            noteFailure(readErrorText());
            return false;
        }
    } else {
        KeyUsersSnapshot users;
        {
            std::lock_guard lock(usersMutex_);
            users = users_;
        }
        // The users' passwords are tried here, never through the password field; the user
        // the read ends with is the one the window selects afterwards.
        const auto told = qScopeGuard([&] { s.host.userChosen(s.read->user); });
        s.read->user = users.current;
        tryPassword(users.password(users.current));
        s.lastLibraryError = ReadKeyFromMedia();
        if (s.lastLibraryError != 0) {
            const int count = int(users.passwords.size());
            if (s.lastLibraryError != kBadPassword || count < 1)
                return fail();
            // A token counts every wrong PIN and locks itself after a few: the other users'
            // passwords are not tried on it, so that no start-up uses its tries up.
            if (readsFromToken())
                return fail();
            for (int i = 0; i < count; ++i) {
                s.read->user = i;
                tryPassword(users.password(i));
                s.lastLibraryError = ReadKeyFromMedia();
                if (s.lastLibraryError == 0)
                    break;
                if (s.lastLibraryError != kBadPassword)
                    return fail();
            }
        }
    }

    if (s.lib.IsPrivateKeyReaded() != 0)
        return successEnding();
    s.host.stopService();
    if (s.lastLibraryError != 0) {
        noteFailure(readErrorText());
        ShowKeyReadError(display, errorDescription(s.lastLibraryError));
    }
    s.host.journal().writeJournal(msg::M6KeyNotRead);
    return false;
}

bool KeyAccess::readsFromToken() {
    if (d_->host.keyLocation().comboIndex == 0)
        return false; // the key file
    QString name;
    return enumKeyMediaType(d_->keyMedia.dwTypeIndex, &name) == 0 && name == kTokenMediaTypeName;
}

KeyRead KeyAccess::ReopenSigningKey(KeyDisplay display) {
    Guard g(mutex_);
    finalizeLibrary();
    clearKeyPassword();
    return OpenSigningKey(false, display);
}

KeyOutcome
KeyAccess::OpenKeyForRequest(const QString& password,
                             const std::function<void(const QString&, quint32)>& report) {
    Guard g(mutex_);
    State& s = *d_;
    const auto outerReport = std::exchange(s.requestReport, report);
    const auto restoreReport = qScopeGuard([&] { s.requestReport = outerReport; });
    if (password != s.lastRequestPassword) {
        // A new password: drop the held key and read afresh.
        s.keyOwnerInfo.bFilled = 0;
        s.serial.clear();
        s.owner.clear();
        s.organisation.clear();
        s.notAfter.reset();
        publishFacts();
        finalizeLibrary();
        setKeyPassword(password);
        // A failed read has been reported to the server once. The server's answer to that
        // report may have run a command of its own, reading the key with another password:
        // this request must not go on from that command's state and report again.
        const bool read = OpenSigningKey(true, KeyDisplay::Quiet).ready;
        if (!read || !s.keyOwnerInfo.bFilled)
            return KeyOutcome::KeyNotRead;
        s.wipeRequestPassword();
        s.lastRequestPassword = password;
    }
    setKeyPassword(password);
    return OpenSigningKey(true, KeyDisplay::Quiet).ready ? KeyOutcome::KeyReady
                                                         : KeyOutcome::KeyNotReady;
}

} // namespace quill
