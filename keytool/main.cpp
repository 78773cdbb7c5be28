// quillbox-keytool: command line around KeyTool.h. Passwords are read from an environment
// variable, a file or standard input, never from the command line, and never printed.
#include "CentreCommands.h"
#include "CertBuild.h"
#include "KeyTool.h"
#include "Options.h"
#include "TokenTool.h"
#include "UserData.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <openssl/crypto.h>

namespace {

using namespace keytool::cli;

// Goes to standard output for the help command, and to standard error after the message when the
// command is absent or unknown.
const char* const kUsage =
    R"(Usage: quillbox-keytool COMMAND [OPTIONS]

Commands:
  ca     --dir DIR --cn NAME [--org O] [--country CC] [--days N] [--force]
         Creates a certification centre: DIR/ca.pem and DIR/ca-key.pem (EC P-256), and
         DIR/index.txt, where every certificate the centre issues is recorded in the
         format of openssl's index files (for `openssl ocsp -index DIR/index.txt`).
  issue  --ca DIR --out FILE --serial HEX --cn NAME [subject options] [--days N]
         [--ocsp-url URL] [--crl-url URL] [--not-before DATE] [--not-after DATE]
         [--cert-out PEM] [--force] [PASSWORD SOURCE]
         Issues a user key into a PKCS#12 key file; HEX is the key's registration number
         (the certificate serial number). --ocsp-url puts the OCSP responder's address in
         the certificate (authorityInfoAccess), --crl-url a CRL distribution point.
         Valid from an hour ago for N days (default 730), or between the DATEs given.
         Subject options: --org --ou --title --state --locality --email --edrpou --drfo
         --street --phone --surname --given-name --country --dns NAME[,NAME...]
  revoke --ca DIR --serial HEX [--date DATE] [--reason R]
         Marks the certificate revoked in the centre's index, at DATE (default now). R:
         unspecified, keyCompromise, CACompromise, affiliationChanged, superseded,
         cessationOfOperation. A revoked serial is never issued again.
  crl    --ca DIR --out FILE [--days N | --next-update DATE] [--last-update DATE] [--pem]
         Writes the centre's CRL of every revoked certificate, DER (PEM with --pem): this
         update DATE (default now), next update N days later (default 7) or at DATE.
  ocsp-signer --ca DIR [--out-dir D] [--cn NAME] [--serial HEX] [--days N] [--force]
         Issues an OCSP responder certificate (extendedKeyUsage OCSPSigning) with its key:
         D/ocsp.pem and D/ocsp-key.pem, D being DIR unless given. The centre's status is
         then served by `openssl ocsp -index DIR/index.txt -CA DIR/ca.pem -rsigner
         D/ocsp.pem -rkey D/ocsp-key.pem -port N`.
  code-signer --ca DIR [--out-dir D] [--cn NAME] [--serial HEX] [--days N] [--force]
         Issues a code-signing certificate (extendedKeyUsage codeSigning) with its key:
         D/codesign.pem and D/codesign-key.pem, for Authenticode signing with
         `osslsigncode sign -certs D/codesign.pem -key D/codesign-key.pem`.
  server-cert --ca DIR [--out-dir D] [--host H[,H...]] [--cn NAME] [--serial HEX]
         [--days N] [--force]
         Issues a TLS server certificate (extendedKeyUsage serverAuth) for the hosts H,
         names or addresses (default 127.0.0.1,localhost), with its key: D/server.pem and
         D/server-key.pem, e.g. for `openssl s_server -cert D/server.pem -key
         D/server-key.pem` as an https time-stamp or OCSP front.
  tsa    --ca DIR --out-dir D [--cn NAME] [--serial HEX] [--policy OID] [--days N]
         [--ocsp-url URL] [--crl-url URL] [--force]
         Issues a time-stamp authority's certificate (extendedKeyUsage timeStamping,
         critical) with its key, D/tsa.pem and D/tsa-key.pem, and D/tsa.cnf for
         `openssl ts -reply -config D/tsa.cnf -queryfile Q -out R`. OID is the TSA's
         policy (default 1.2.3.4.1).
  place  --key FILE --media ROOT --type NAME --device NAME [--name Key-6.dat]
         Copies a key file onto a key media folder: ROOT/TYPE/DEVICE/NAME.
  trust  --ca DIR --trust DIR
         Copies the certification centre's certificate into a trust folder.
  token  --label L --ca DIR --serial HEX --cn NAME [--module M] [--init] [--rsa]
         [subject options] [--days N] [--ocsp-url URL] [--crl-url URL]
         [--not-before DATE] [--not-after DATE] [--cert-out PEM] [PIN SOURCE] [SO PIN SOURCE]
         Makes a key pair on the PKCS#11 token labelled L (EC P-256, or RSA 2048 with --rsa)
         and stores beside it, under the same ID, its certificate issued by the centre in
         DIR. M defaults to the module the signature library uses. --init first
         initialises a blank token (a free slot) with the label, the SO PIN and the PIN.
  demo   [--dir DIR] [--media ROOT] [--trust DIR] [--password-env VAR]
         Everything for a fresh machine; an existing demo is kept. Defaults:
         DIR ~/.local/share/quillbox/demo, ROOT DIR/media, trust folder
         ~/.local/share/quillbox/trust. The demo key's password comes from VAR, else
         from QUILLBOX_DEMO_PASSWORD, else it is the demo password given in the README.

DATE: YYYY-MM-DD[THH:MM[:SS]][Z] or YYYYMMDDHHMMSSZ, in UTC.
Password source (issue): --password-env VAR | --password-file FILE | standard input
(one line). 1 to 65 characters, UTF-8.
PIN source (token): --pin-env VAR | --pin-file FILE | standard input (one line).
SO PIN source (token --init): --so-pin-env VAR | --so-pin-file FILE.
)";

// The demo key's password when none is given; documented in eusign/README.md.
const char* const kDemoPassword = "quillbox-demo";

// getline already drops the "\n"; this removes the "\r" left by a file with Windows line ends, so
// "secret\r\n" gives "secret". Spaces are kept, as they may belong to the secret.
void stripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
}

// A secret from the variable named by --<prefix>-env, the file of --<prefix>-file, or, when
// stdinAllowed, standard input.
bool readSecret(const Options& o, const std::string& prefix, bool stdinAllowed, std::string& secret,
                std::string& error) {
    // The variable wins when both a variable and a file are named. Its value is used whole,
    // without stripping line ends. A named variable that is not set is an error, not a reason to
    // try the next source.
    if (std::string var = opt(o, prefix + "-env"); !var.empty()) {
        const char* v = std::getenv(var.c_str());
        if (!v) {
            error = "environment variable " + var + " is not set";
            return false;
        }
        secret = v;
        return true;
    }
    if (std::string file = opt(o, prefix + "-file"); !file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "cannot read " + file;
            return false;
        }
        // Only the first line counts; anything after it in the file is ignored.
        std::getline(in, secret);
        stripLineEnd(secret);
        return true;
    }
    // With no source named this still succeeds and leaves secret as it was. For the SO PIN that
    // means empty, which putKeyOnToken then refuses when a token is to be initialised.
    if (!stdinAllowed)
        return true;
    std::getline(std::cin, secret);
    stripLineEnd(secret);
    return true;
}

bool readPassword(const Options& o, std::string& password, std::string& error) {
    return readSecret(o, "password", true, password, error);
}

// The certificate options issue and token share: subject, status sources, validity.
const std::set<std::string> kCertOptions = {
    "org",     "ou",   "title",    "state",   "locality",   "email",
    "edrpou",  "drfo", "street",   "phone",   "surname",    "given-name",
    "country", "dns",  "ocsp-url", "crl-url", "not-before", "not-after"};

// Fills the request for both issue and token. Absent options become empty strings, which leave the
// subject field out; the required ones have been checked by require before this is called. token
// does not accept --out, so outFile stays empty there. Returns false only for a date that cannot
// be read.
bool keyRequestFrom(const Options& o, keytool::KeyRequest& r, std::string& error) {
    r.caDir = opt(o, "ca");
    r.outFile = opt(o, "out");
    r.certOutFile = opt(o, "cert-out");
    r.serialHex = opt(o, "serial");
    r.commonName = opt(o, "cn");
    r.organization = opt(o, "org");
    r.orgUnit = opt(o, "ou");
    r.title = opt(o, "title");
    r.state = opt(o, "state");
    r.locality = opt(o, "locality");
    r.email = opt(o, "email");
    r.edrpou = opt(o, "edrpou");
    r.drfo = opt(o, "drfo");
    r.street = opt(o, "street");
    r.phone = opt(o, "phone");
    r.surname = opt(o, "surname");
    r.givenName = opt(o, "given-name");
    r.country = opt(o, "country");
    r.ocspUrl = opt(o, "ocsp-url");
    r.crlUrl = opt(o, "crl-url");
    std::string dns = opt(o, "dns");
    // Splits at commas and skips empty parts: "a.example,,b.example" gives two names. After a
    // trailing comma start equals the size, which substr allows; the part is then empty and the
    // loop ends.
    for (size_t start = 0; !dns.empty() && start <= dns.size();) {
        size_t comma = dns.find(',', start);
        // Without a further comma the count is npos, which takes the rest of the string.
        std::string part = dns.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!part.empty())
            r.dnsNames.push_back(part);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The default comes from the request itself, 730 days, and also replaces a value that is not
    // positive.
    r.days = days(o, r.days);
    // Each option name is paired with the field it fills, so both dates share one check and one
    // message. An option not given leaves its field at 0, which means the validity is counted from
    // now in days.
    for (auto [name, when] : {std::pair{"not-before", &r.notBefore}, {"not-after", &r.notAfter}}) {
        const std::string text = opt(o, name);
        if (!text.empty() && !keytool::build::parseTime(text, *when)) {
            error = std::string("--") + name + " " + text + " is not a date";
            return false;
        }
    }
    return true;
}

// Expects options already parsed and checked by main. The secrets are read only after the request
// has been accepted, so a bad date is reported without waiting for a PIN on standard input.
int runToken(const Options& o) {
    keytool::TokenRequest r;
    r.module = opt(o, "module");
    r.label = opt(o, "label");
    r.init = o.count("init") > 0;
    r.rsa = o.count("rsa") > 0;
    std::string pin, soPin, error;
    // The SO PIN is asked for only with --init and may not come from standard input, whose line
    // belongs to the user PIN.
    if (!keyRequestFrom(o, r.key, error) || !readSecret(o, "pin", true, pin, error) ||
        (r.init && !readSecret(o, "so-pin", false, soPin, error)))
        return fail(error);
    std::string err = keytool::putKeyOnToken(r, pin, soPin);
    // Wiped before the result is looked at, so that success and failure both pass here.
    // OPENSSL_cleanse is used because a plain memset on memory no longer read may be optimised
    // away.
    OPENSSL_cleanse(pin.data(), pin.size());
    OPENSSL_cleanse(soPin.data(), soPin.size());
    if (!err.empty())
        return fail(err);
    std::cout << "Key " << r.key.serialHex << " on token " << r.label << "\n";
    return 0;
}

// Can be run again on the same folders: the centre, the key file and the copy on the media are
// each made only when their file is absent, while the centre's certificate is copied to the trust
// folder on every run. The order matters, as the key needs the centre and the media copy needs the
// key file.
int runDemo(const Options& o) {
    std::string dir = opt(o, "dir", quill::userDataFolder() + "/demo");
    // The media folder follows --dir when it is not given itself; the trust folder does not, and
    // stays in the user's data folder.
    std::string media = opt(o, "media", dir + "/media");
    std::string trust = opt(o, "trust", quill::userDataFolder() + "/trust");
    std::string caDir = dir + "/ca";
    std::string keyFile = dir + "/Key-6.dat";

    std::string password = kDemoPassword;
    std::string source = "the demo password (README)";
    std::string var = opt(o, "password-env", "QUILLBOX_DEMO_PASSWORD");
    // Unlike readSecret, a variable that is unset or empty is no error here: the demo password
    // stays in use. source remembers where the password came from, for the summary at the end.
    if (const char* v = std::getenv(var.c_str()); v && *v) {
        password = v;
        source = var;
    }

    // The certificate file alone decides whether a centre exists. Later steps use the kept centre
    // as it is.
    bool keptCa = keytool::fileExists(keytool::caCertPath(caDir));
    if (!keptCa) {
        // The values go by position: folder, common name, organization, country. days is left at
        // its default of 3650.
        keytool::CaRequest ca{caDir, "Демонстрационный ЦСК Quillbox", "Quillbox Demo", "UA"};
        if (std::string err = keytool::createCa(ca, false); !err.empty())
            return fail(err);
    }
    // Tested before anything is issued, because the summary has to tell a kept key from a new one.
    // A kept key still has the password it was made with, whatever the variable says now.
    bool keptKey = keytool::fileExists(keyFile);
    if (!keptKey) {
        keytool::KeyRequest r;
        r.caDir = caDir;
        r.outFile = keyFile;
        // The same number is written out in the summary below; the two have to be changed
        // together.
        r.serialHex = "1A2B3C4D5E";
        r.commonName = "Иванов Иван Иванович";
        r.surname = "Иванов";
        r.givenName = "Иван Иванович";
        r.organization = "ООО \"Демо-Терминал\"";
        r.orgUnit = "Бухгалтерия";
        r.title = "Бухгалтер";
        r.state = "Одесская область";
        r.locality = "Одесса";
        r.email = "demo@example.com";
        r.edrpou = "12345678";
        r.drfo = "1234567890";
        r.country = "UA";
        // Without overwrite, in keeping with the rule that an existing demo is left alone.
        std::string err = keytool::issueKey(r, password, false);
        OPENSSL_cleanse(password.data(), password.size());
        if (!err.empty())
            return fail(err);
    }
    // Covers the run where the key was kept and the block above was skipped. After a new key it
    // wipes the same bytes a second time.
    OPENSSL_cleanse(password.data(), password.size());
    std::string placed, trusted;
    // Has to be the path placeKey builds from its arguments, ROOT/TYPE/DEVICE/NAME, or the check
    // would look for a different file from the one being placed.
    std::string mediaFile = media + "/USB/DEMO/Key-6.dat";
    if (!keytool::fileExists(mediaFile)) {
        if (std::string err = keytool::placeKey(keyFile, media, "USB", "DEMO", "Key-6.dat", placed);
            !err.empty())
            return fail(err);
    }
    // trusted receives the path of the copy, which the summary prints.
    if (std::string err = keytool::trustCa(caDir, trust, trusted); !err.empty())
        return fail(err);

    // The summary names where the password came from and does not print it. The variable names in
    // brackets show what to set to use these folders.
    std::cout << "Certification centre: " << caDir << (keptCa ? " (kept)" : "") << "\n"
              << "Key file: " << keyFile << (keptKey ? " (kept)" : "") << "\n"
              << "Key media: " << mediaFile << "  (QUILLBOX_KEY_MEDIA=" << media << ")\n"
              << "Trusted certificate: " << trusted << "  (QUILLBOX_TRUST=" << trust << ")\n"
              << "Registration number: 1A2B3C4D5E\n"
              << "Password: " << (keptKey ? "as when the key was made" : source) << "\n";
    return 0;
}

} // namespace

// Picks the command from argv[1], lets parseOptions accept just that command's options, checks the
// required ones and calls the operation. Returns 0 on success, with the result on standard output,
// and 1 through fail otherwise. Scripts can therefore take the printed path as the result.
int main(int argc, char** argv) {
    if (argc < 2)
        return fail(std::string("no command\n") + kUsage);
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    Options o;
    std::string error;
    if (command == "ca") {
        // force is listed twice: in the first set to be accepted, in the second to be read without
        // a value.
        if (!parseOptions(argc, argv, {"dir", "cn", "org", "country", "days", "force"}, {"force"},
                          o, error) ||
            !require(o, {"dir", "cn"}, error))
            return fail(error);
        // Filled by position, in the order of the fields of CaRequest. Omitted organization and
        // country are passed as empty strings.
        keytool::CaRequest r{opt(o, "dir"), opt(o, "cn"), opt(o, "org"), opt(o, "country"),
                             days(o, 3650)};
        if (std::string err = keytool::createCa(r, o.count("force") > 0); !err.empty())
            return fail(err);
        std::cout << keytool::caCertPath(r.dir) << "\n";
        return 0;
    }
    if (command == "issue") {
        // The options of issue alone; the subject, status and validity options shared with token
        // are added from kCertOptions.
        std::set<std::string> known = {"ca",       "out",   "serial",       "cn",           "days",
                                       "cert-out", "force", "password-env", "password-file"};
        known.insert(kCertOptions.begin(), kCertOptions.end());
        if (!parseOptions(argc, argv, known, {"force"}, o, error) ||
            !require(o, {"ca", "out", "serial", "cn"}, error))
            return fail(error);
        keytool::KeyRequest request;
        std::string password;
        // The password is read last, so mistakes in the options or dates show before standard
        // input is waited on.
        if (!keyRequestFrom(o, request, error) || !readPassword(o, password, error))
            return fail(error);
        std::string err = keytool::issueKey(request, password, o.count("force") > 0);
        // Comes before the error test so that a failed issue wipes the password too.
        OPENSSL_cleanse(password.data(), password.size());
        if (!err.empty())
            return fail(err);
        std::cout << opt(o, "out") << "\n";
        return 0;
    }
    if (command == "place") {
        // name is accepted but not required, since Key-6.dat stands in for it below. There are no
        // flags, so every option here takes a value.
        if (!parseOptions(argc, argv, {"key", "media", "type", "device", "name"}, {}, o, error) ||
            !require(o, {"key", "media", "type", "device"}, error))
            return fail(error);
        std::string placed;
        if (std::string err =
                keytool::placeKey(opt(o, "key"), opt(o, "media"), opt(o, "type"), opt(o, "device"),
                                  opt(o, "name", "Key-6.dat"), placed);
            !err.empty())
            return fail(err);
        std::cout << placed << "\n";
        return 0;
    }
    if (command == "trust") {
        if (!parseOptions(argc, argv, {"ca", "trust"}, {}, o, error) ||
            !require(o, {"ca", "trust"}, error))
            return fail(error);
        std::string placed;
        if (std::string err = keytool::trustCa(opt(o, "ca"), opt(o, "trust"), placed); !err.empty())
            return fail(err);
        std::cout << placed << "\n";
        return 0;
    }
    if (command == "token") {
        // Neither out nor force is accepted: the key stays on the token and there is no key file
        // to overwrite.
        std::set<std::string> known = {
            "module", "label",    "init",    "rsa",      "ca",         "serial",     "cn",
            "days",   "cert-out", "pin-env", "pin-file", "so-pin-env", "so-pin-file"};
        known.insert(kCertOptions.begin(), kCertOptions.end());
        if (!parseOptions(argc, argv, known, {"init", "rsa"}, o, error) ||
            !require(o, {"label", "ca", "serial", "cn"}, error))
            return fail(error);
        return runToken(o);
    }
    // These commands get argc and argv untouched and do their own option parsing, so o is still
    // empty at this point.
    if (keytool::isCentreCommand(command))
        return keytool::runCentreCommand(command, argc, argv);
    if (command == "demo") {
        // Nothing is required, because runDemo has a default for each of these.
        if (!parseOptions(argc, argv, {"dir", "media", "trust", "password-env"}, {}, o, error))
            return fail(error);
        return runDemo(o);
    }
    return fail("unknown command " + command + "\n" + kUsage);
}
