/*
 * Adapts the signing engine to the exchange road's RequestSigner interface. The key queries go
 * straight to the engine on the caller's thread, while reopening the key and signing go through
 * handOff, which runs the work and then the completion callback. Each of these two calls carries
 * its result from work to callback in a shared object.
 */
#include "EngineSigner.h"

#include "AnsiCodec.h"
#include "Journal.h"
#include "SignCommand.h"

#include <memory>
#include <mutex>

namespace quill::exchange {

bool EngineSigner::keyAvailable() const {
    return engine_.keyAvailable();
}
QString EngineSigner::keySerial() const {
    return engine_.keySerial();
}
QString EngineSigner::keyOwner() const {
    return engine_.keyOwner();
}
QString EngineSigner::keyOrganisation() const {
    return engine_.keyOrganisation();
}
QString EngineSigner::keyOwnerMessage() const {
    return engine_.keyOwnerMessage();
}

void EngineSigner::handOff(std::function<void()> work, std::function<void()> done) {
    // With no hand-off set, done has already run when the call returns, so callers must be ready
    // for their callback inside the call itself.
    if (!handOff_) {
        work();
        done();
        return;
    }
    handOff_(std::move(work), std::move(done));
}

void EngineSigner::reopenKey(std::function<void(bool)> done) {
    // Both closures share the result, which must outlive this function because they may run after
    // it returns.
    auto ready = std::make_shared<bool>(false);
    handOff([this, ready] { *ready = reopenNow(); },
            [ready, done = std::move(done)] { done(*ready); });
}

void EngineSigner::signForRequest(const QString& data, const QString& password,
                                  std::function<void(const Outcome&)> done) {
    auto outcome = std::make_shared<Outcome>();
    // The texts are captured by value since the caller's references may be gone when the work
    // runs. The captured this means the signer must outlive any work handed off.
    handOff([this, outcome, data, password] { *outcome = runForRequest(data, password); },
            [outcome, done = std::move(done)] { done(*outcome); });
}

bool EngineSigner::reopenNow() {
    engine_.ReopenSigningKey(KeyDisplay::ShowInfo);
    // The answer is the engine's key state after the attempt, not a result of the reopen call.
    return engine_.keyAvailable();
}

RequestSigner::Outcome EngineSigner::runForRequest(const QString& data, const QString& password) {
    // One operation: no other road's data or key read comes between the load and the signature.
    std::lock_guard<std::recursive_mutex> lock(engine_.lock());
    Outcome outcome;
    engine_.LoadDataText(data);
    journal_.verboseBare(QStringLiteral("--- StringList.Strings[1]=") + data);
    journal_.verboseBare(QStringLiteral("--- PCharPointer=") + fromAnsi(engine_.loadedData()));
    // The read's failure comes back in the outcome: the road reports it to the server.
    outcome.keyOpened =
        engine_.OpenKeyForRequest(password, [&outcome](const QString& text, quint32 code) {
            outcome.readFailure = KeyReadFailure{text, code};
        }) == KeyOutcome::KeyReady;
    // The signature keeps its default here, with ok false and no message; the caller tells this
    // case from a failed signature by keyOpened.
    if (!outcome.keyOpened)
        return outcome;
    const QByteArray loaded = engine_.loadedData();
    journal_.verboseBare(
        QStringLiteral("--- EUSignDataContinue(DataForCryptingPointer, DataForCryptingBytes)"));
    journal_.verboseBare(QStringLiteral("--- DataForCryptingPointer(TempStr)=") + fromAnsi(loaded));
    journal_.verboseBare(QStringLiteral("--- DataForCryptingBytes=") +
                         QString::number(loaded.size()));
    const SignCommandResult r = runSignCommand(engine_, SignCommand::SignExternal);
    // Either the signature's ANSI bytes or the command's error message is filled in, never both.
    outcome.signature = r.outcome.ok ? Signature{true, toAnsi(r.signature), {}}
                                     : Signature{false, {}, r.outcome.message};
    return outcome;
}

} // namespace quill::exchange
