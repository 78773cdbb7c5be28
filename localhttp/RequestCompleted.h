#pragma once
// HTTPServerRequestCompleted: executes one command of the local HTTP endpoint with the
// signing engine and gives the status text and the answer text.
#include "HttpEndpoint.h"
#include "SignCommand.h"

#include <QString>

#include <functional>

namespace quill {

class Journal;
class KeyAccessHost;

class HTTPServerRequestCompleted {
public:
    // setHttpStateCaption sets the caption of HTTPStateLabel (from a worker thread: the
    // window queues it to its own thread).
    HTTPServerRequestCompleted(SigningEngine& engine, KeyAccessHost& host, Journal& journal,
                               std::function<void(const QString&)> setHttpStateCaption);

    // Holds the engine lock for the whole command.
    CommandOutcome operator()(const CommandInput& input);

    // Messages of the checks and of the key outcomes.
    static QString noCommandMessage();
    static QString noDataMessage();
    static QString noPasswordMessage();
    static QString keyNotReadMessage();
    static QString keyNotReadyMessage();

private:
    CommandOutcome run(const CommandInput& input);
    CommandOutcome failCheck(const QString& message);
    // The verbose lines written before the command runs.
    void journalBefore(SignCommand command, const QString& signatureText, const QString& loadedText,
                       const QString& loadedBytes);

    SigningEngine& engine_;
    KeyAccessHost& host_;
    Journal& journal_;
    std::function<void(const QString&)> setHttpStateCaption_;
};

} // namespace quill
