/*
 * Maps a command word to one of the engine's sign or verify operations and runs it, gathering what
 * that operation yields in a single result; texts the command does not produce stay empty.
 */
#include "SignCommand.h"

namespace quill {

// The whole word has to match, case included: "signexternal" gives Unknown.
SignCommand signCommandNamed(QStringView name) {
    if (name == u"SignExternal")
        return SignCommand::SignExternal;
    if (name == u"SignInternal")
        return SignCommand::SignInternal;
    if (name == u"UnSignExternal")
        return SignCommand::UnSignExternal;
    if (name == u"UnSignInternal")
        return SignCommand::UnSignInternal;
    return SignCommand::Unknown;
}

SignCommandResult runSignCommand(SigningEngine& engine, SignCommand command,
                                 const QString& signatureText,
                                 const std::function<bool()>& dataAfterBegin) {
    SignCommandResult r;
    switch (command) {
    case SignCommand::Unknown:
        // A fresh outcome has ok false, so it is set by hand where no operation runs.
        r.outcome.ok = true;
        break;
    case SignCommand::SignExternal:
        r.outcome = engine.SignExternal(&r.signature);
        break;
    case SignCommand::SignInternal:
        r.outcome = engine.SignInternal(&r.signature);
        break;
    case SignCommand::UnSignExternal:
        r.outcome = engine.UnSignExternal(signatureText, &r.signerInfo, dataAfterBegin);
        break;
    case SignCommand::UnSignInternal:
        r.outcome = engine.UnSignInternal(signatureText, &r.data, &r.signerInfo);
        break;
    }
    return r;
}

} // namespace quill
