#pragma once
// The signing engine as the exchange-server road uses it. The engine's work runs in
// runForRequest/reopenNow; where they run is decided in the two asynchronous calls alone.
#include "ExchangeChannel.h"

namespace quill {
class Journal;
class SigningEngine;
} // namespace quill

namespace quill::exchange {

class EngineSigner : public RequestSigner {
public:
    // The journal takes the command's verbose lines, in the order of the engine's own.
    EngineSigner(SigningEngine& engine, Journal& journal) : engine_(engine), journal_(journal) {}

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

    SigningEngine& engine_;
    Journal& journal_;
};

} // namespace quill::exchange
