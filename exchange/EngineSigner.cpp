#include "EngineSigner.h"

#include "AnsiCodec.h"
#include "SignCommand.h"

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

bool EngineSigner::reopenKey() {
    engine_.ReopenSigningKey(KeyDisplay::ShowInfo);
    return engine_.keyAvailable();
}

void EngineSigner::loadData(const QString& data) {
    engine_.LoadDataText(data);
}

QByteArray EngineSigner::loadedData() const {
    return engine_.loadedData();
}

bool EngineSigner::openKeyForRequest(const QString& password) {
    return engine_.OpenKeyForRequest(password) == KeyOutcome::KeyReady;
}

RequestSigner::Signature EngineSigner::signLoadedData() {
    const SignCommandResult r = runSignCommand(engine_, SignCommand::SignExternal);
    if (!r.outcome.ok)
        return Signature{false, {}, r.outcome.message};
    return Signature{true, toAnsi(r.signature), {}};
}

} // namespace quill::exchange
