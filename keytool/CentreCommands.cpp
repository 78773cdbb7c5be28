/*
 * Turns the command line of a centre command into a call to the index or the certificate services,
 * and the outcome into printed text and an exit code. runCentreCommand parses the options against
 * the set its command takes, checks the required ones and passes them to runRevoke, runCrl or
 * runService. Those fill in defaults, call the worker and treat a non-empty string from it as the
 * error to report. Callers ask isCentreCommand first, because runCentreCommand handles a name it
 * does not recognise as ocsp-signer.
 */
#include "CentreCommands.h"

#include "CentreIndex.h"
#include "CentreServices.h"
#include "CertBuild.h"
#include "Options.h"

#include <ctime>

namespace keytool {
namespace {

using namespace cli;

// A DATE option as a time; now when the option is absent.
bool timeOption(const Options& o, const std::string& name, time_t& out, std::string& error) {
    std::string text = opt(o, name);
    // An option given with an empty value counts as absent.
    if (text.empty()) {
        out = std::time(nullptr);
        return true;
    }
    if (build::parseTime(text, out))
        return true;
    error = "--" + name + " " + text + " is not a date (YYYY-MM-DD[THH:MM[:SS]][Z])";
    return false;
}

int runRevoke(const Options& o) {
    time_t when = 0;
    std::string error;
    if (!timeOption(o, "date", when, error))
        return fail(error);
    if (std::string err = revokeSerial(opt(o, "ca"), opt(o, "serial"), when, opt(o, "reason"));
        !err.empty())
        return fail(err);
    // Prints the serial as revokeSerial looked it up, which may differ from what was typed.
    std::cout << "Revoked " << build::canonicalSerial(opt(o, "serial")) << "\n";
    return 0;
}

int runCrl(const Options& o) {
    CrlRequest r{opt(o, "ca"), opt(o, "out"), o.count("pem") > 0, 0, 0};
    std::string error;
    if (!opt(o, "days").empty() && !opt(o, "next-update").empty())
        return fail("give either --days or --next-update");
    // Must be settled before the next update, whose default is counted from it.
    if (!timeOption(o, "last-update", r.lastUpdate, error))
        return fail(error);
    if (!opt(o, "next-update").empty()) {
        if (!timeOption(o, "next-update", r.nextUpdate, error))
            return fail(error);
    } else {
        // Seven days add 604800 seconds. The cast makes the multiplication run in time_t and not
        // in int.
        r.nextUpdate = r.lastUpdate + static_cast<time_t>(days(o, 7)) * 86400;
    }
    if (std::string err = makeCrl(r); !err.empty())
        return fail(err);
    std::cout << r.outFile << "\n";
    return 0;
}

// ocsp-signer, tsa, code-signer and server-cert: a certificate of the centre for a service.
int runService(const std::string& command, const Options& o) {
    // With none of the three set, the command is ocsp-signer; the chains of choices below all end
    // in that case.
    const bool tsa = command == "tsa";
    const bool code = command == "code-signer";
    const bool server = command == "server-cert";
    ServiceRequest r;
    r.caDir = opt(o, "ca");
    r.outDir = opt(o, "out-dir");
    r.commonName = opt(o, "cn",
                       tsa      ? "Time-stamp authority"
                       : code   ? "Code signing"
                       : server ? "Loopback server"
                                : "OCSP responder");
    r.serialHex = opt(o, "serial");
    r.ocspUrl = opt(o, "ocsp-url");
    r.crlUrl = opt(o, "crl-url");
    // The request's own default is passed as the fallback, so the number of days is defined in one
    // place, in ServiceRequest.
    r.days = days(o, r.days);
    r.overwrite = o.count("force") > 0;
    std::string err = tsa      ? issueTsa(r, opt(o, "policy", "1.2.3.4.1"))
                      : code   ? issueCodeSigner(r)
                      : server ? issueServerCert(r, opt(o, "host", "127.0.0.1,localhost"))
                               : issueOcspSigner(r);
    if (!err.empty())
        return fail(err);
    // Repeats the folder choice of issueService, and the names below must match those the issuing
    // functions give it, or the printed path points at nothing.
    const std::string dir = r.outDir.empty() ? r.caDir : r.outDir;
    std::cout << dir
              << (tsa      ? "/tsa.pem\n"
                  : code   ? "/codesign.pem\n"
                  : server ? "/server.pem\n"
                           : "/ocsp.pem\n");
    return 0;
}

} // namespace

bool isCentreCommand(const std::string& command) {
    return command == "revoke" || command == "crl" || command == "ocsp-signer" ||
           command == "tsa" || command == "code-signer" || command == "server-cert";
}

int runCentreCommand(const std::string& command, int argc, char** argv) {
    Options o;
    std::string error;
    if (command == "revoke") {
        if (!parseOptions(argc, argv, {"ca", "serial", "date", "reason"}, {}, o, error) ||
            !require(o, {"ca", "serial"}, error))
            return fail(error);
        return runRevoke(o);
    }
    if (command == "crl") {
        if (!parseOptions(argc, argv, {"ca", "out", "days", "next-update", "last-update", "pem"},
                          {"pem"}, o, error) ||
            !require(o, {"ca", "out"}, error))
            return fail(error);
        return runCrl(o);
    }
    // The options shared by the service commands. The policy and the status URLs are added for tsa
    // and the host list for server-cert, so the other commands do not know them.
    std::set<std::string> known = {"ca", "out-dir", "cn", "serial", "days", "force"};
    if (command == "tsa")
        known.insert({"policy", "ocsp-url", "crl-url"});
    if (command == "server-cert")
        known.insert("host");
    if (!parseOptions(argc, argv, known, {"force"}, o, error) || !require(o, {"ca"}, error))
        return fail(error);
    // The other services fall back to the centre's folder; a time-stamp authority also gets a
    // chain and a configuration, and must name a folder.
    if (command == "tsa" && !require(o, {"out-dir"}, error))
        return fail(error);
    return runService(command, o);
}

} // namespace keytool
