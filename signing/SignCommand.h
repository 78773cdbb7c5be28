#pragma once
// The four commands every road carries, run in one place: each road prepares the data,
// runs the command here and shapes the output its own way.
#include "SigningEngine.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>

namespace quill {

// Unknown: a name that is none of the four; it runs nothing and succeeds with nothing.
enum class SignCommand { Unknown, SignExternal, SignInternal, UnSignExternal, UnSignInternal };

// The command a road's command word names ("SignExternal" and the others, exactly).
SignCommand signCommandNamed(QStringView name);

struct SignCommandResult {
    OperationResult outcome;
    QString signature;  // SignExternal: the signature; SignInternal: the signed text
    QString signerInfo; // UnSignExternal, UnSignInternal: the signer's text
    QByteArray data;    // UnSignInternal: the data given back, in the ANSI code page
};

// Runs the command on the data the engine has loaded; the operation takes the engine lock
// itself. signatureText is the signature (UnSignExternal) or the signed text (UnSignInternal);
// dataAfterBegin, for UnSignExternal, is the engine's hook of that name.
SignCommandResult runSignCommand(SigningEngine& engine, SignCommand command,
                                 const QString& signatureText = {},
                                 const std::function<bool()>& dataAfterBegin = {});

} // namespace quill
