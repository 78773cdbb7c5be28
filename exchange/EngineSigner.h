#pragma once
// The signing engine as the exchange-server road uses it. The engine's work runs in
// runForRequest/reopenNow; where they run is decided in the two asynchronous calls alone.
#include "ExchangeChannel.h"

#include <functional>

namespace quill {
class Journal;
class SigningEngine;
} // namespace quill

namespace quill::exchange {

// Where the engine's work runs: `work` on the engine's worker, `done` on the window's thread
// after it. Unset, both run at once on the caller's thread.
using EngineHandOff = std::function<void(std::function<void()> work, std::function<void()> done)>;

class EngineSigner : public RequestSigner {
public:
    // The journal takes the command's verbose lines, in the order of the engine's own.
    EngineSigner(SigningEngine& engine, Journal& journal, EngineHandOff handOff = {})
        : engine_(engine), journal_(journal), handOff_(std::move(handOff)) {}

    bool keyAvailable() const override;
    QString keySerial() const override;
    QString keyOwner() const override;
    QString keyOrganisation() const override;
    QString keyOwnerMessage() const override;
    void reopenKey(std::function<void(bool)> done) override;
    void signForRequest(const QString& data, const QString& password,
                        std::function<void(const Outcome&)> done) override;

private:
    bool reopenNow();
    Outcome runForRequest(const QString& data, const QString& password);

    void handOff(std::function<void()> work, std::function<void()> done);

    SigningEngine& engine_;
    Journal& journal_;
    EngineHandOff handOff_;
};

} // namespace quill::exchange
