// The test centre's loopback time-stamp authority and OCSP responder, as the trusted-time and
// long-term tests start them.
#pragma once

#include "OcspFront.h"
#include "TsaServer.h"
#include "fixture.h"

#include <QDebug>
#include <QString>

#include <memory>

// Issues the authority's certificate into fx.path(tsaDirName) and starts both peers, once: a
// later call finds them running. False (with the reason in the log) when either cannot start.
inline bool startCentrePeers(Fixture& fx, const QString& tsaDirName,
                             std::unique_ptr<quill::test::TsaServer>& tsa,
                             std::unique_ptr<quill::test::OcspFront>& ocsp) {
    if (tsa)
        return true;
    QString error;
    const QString tsaDir = fx.path(tsaDirName);
    if (!fx.runKeyTool({"tsa", "--ca", fx.caDir, "--out-dir", tsaDir}, QByteArray(), &error))
        return false;
    tsa = std::make_unique<quill::test::TsaServer>(tsaDir, fx.caDir);
    ocsp = std::make_unique<quill::test::OcspFront>(fx.caDir);
    if (!tsa->start(&error) || !ocsp->start(&error)) {
        qWarning() << error;
        return false;
    }
    return true;
}
