#pragma once
// The signing engine as the exchange-server road uses it.
#include "ExchangeChannel.h"

namespace quill {
class SigningEngine;
}

namespace quill::exchange {

class EngineSigner : public RequestSigner {
public:
    explicit EngineSigner(SigningEngine& engine) : engine_(engine) {}

    bool keyAvailable() const override;
    QString keySerial() const override;
    QString keyOwner() const override;
    QString keyOrganisation() const override;
    QString keyOwnerMessage() const override;
    bool reopenKey() override;
    void loadData(const QString& data) override;
    QByteArray loadedData() const override;
    bool openKeyForRequest(const QString& password) override;
    Signature signLoadedData() override;

private:
    SigningEngine& engine_;
};

} // namespace quill::exchange
