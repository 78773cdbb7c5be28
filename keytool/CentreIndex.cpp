/*
 * Keeps the centre's record of issued and revoked certificates as a tab-separated text file. The
 * whole file is read into entries, edited in memory and written back; recordIssued and
 * revokeSerial do this through updateIndex, which holds a lock file from the read to the write.
 * readIndex takes no lock itself. Revocation is final here: an entry with status R is neither
 * replaced nor revoked again. Functions that can fail return the error text, and an empty string
 * means success.
 */
#include "CentreIndex.h"

#include "CertBuild.h"
#include "KeyTool.h"

#include <iterator>
#include <sstream>

#include <openssl/bn.h>

namespace keytool {
namespace {

using namespace build;

// The reasons openssl's index files carry that need no further field, in CRL code order.
const char* const kReasons[] = {"unspecified",        "keyCompromise", "CACompromise",
                                "affiliationChanged", "superseded",    "cessationOfOperation"};

// Several valid certificates may share a subject (a key issued again).
const char* const kAttributes = "unique_subject = no\n";

// Fields are written without escaping, so none may hold a tab or a newline, or readIndex will
// refuse the line. A valid entry has an empty revocation and thus two tabs in a row, which still
// read back as six fields.
std::string writeIndex(const std::string& caDir, const std::vector<IndexEntry>& entries) {
    std::string text;
    for (const IndexEntry& e : entries) {
        text += std::string(1, e.status) + '\t' + e.expiry + '\t' + e.revocation + '\t' + e.serial +
                '\t' + e.file + '\t' + e.subject + '\n';
    }
    return replaceFile(indexPath(caDir), text, 0644);
}

// Reads the index under the lock, lets change edit the entries and writes them back when it
// gives no error.
template <class Change> std::string updateIndex(const std::string& caDir, Change change) {
    // The centre's lock file, held for one read-modify-write of the index, so that two runs
    // of the tool never lose each other's line.
    FileLock lock(caDir + "/index.txt.lock");
    // Without the lock nothing is read or written.
    if (!lock.held())
        return "cannot lock the index of " + caDir + ": " + lock.error();
    std::vector<IndexEntry> entries;
    if (std::string err = readIndex(caDir, entries); !err.empty())
        return err;
    // An error from change returns before the write, so the index on disk stays as it was.
    if (std::string err = change(entries); !err.empty())
        return err;
    return writeIndex(caDir, entries);
}

std::string serialOf(X509* cert) {
    // BN_bn2hex writes upper case and whole bytes, so 10 gives "0A". Serials are compared as text,
    // so this has to agree with what canonicalSerial gives in revokeSerial. A failure leaves an
    // empty string, which recordIssued rejects.
    Owned<BIGNUM> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    char* hex = bn ? BN_bn2hex(bn.get()) : nullptr;
    std::string out = hex ? hex : "";
    OPENSSL_free(hex);
    return out;
}

std::string oneLine(X509_NAME* name) {
    // OpenSSL allocates the text when no buffer is given. It writes control characters as \x
    // escapes, which keeps a tab in a subject from splitting the index line.
    char* text = X509_NAME_oneline(name, nullptr, 0);
    std::string out = text ? text : "";
    OPENSSL_free(text);
    return out;
}

} // namespace

std::string indexPath(const std::string& caDir) {
    return caDir + "/index.txt";
}

// The position in kReasons is the code, so "superseded" gives 4 and the table must not be
// reordered. The match is case-sensitive.
int reasonCode(const std::string& reason) {
    for (int i = 0; i < int(std::size(kReasons)); ++i) {
        if (reason == kReasons[i])
            return i;
    }
    return -1;
}

bool knownReason(const std::string& reason) {
    return reason.empty() || reasonCode(reason) >= 0;
}

// Meant for a new centre: an index already there is replaced by an empty one.
std::string createIndex(const std::string& caDir) {
    if (std::string err = writeFile(caDir + "/index.txt.attr", kAttributes, 0644, true);
        !err.empty())
        return err;
    return writeFile(indexPath(caDir), std::string(), 0644, true);
}

std::string readIndex(const std::string& caDir, std::vector<IndexEntry>& entries) {
    // The caller's old entries are dropped even when the read fails, and after an error the vector
    // may hold the lines before the bad one.
    entries.clear();
    std::string text;
    if (!readFile(indexPath(caDir), text))
        return std::string(); // a centre made before the index was kept: nothing issued yet
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        // Cuts the line at each tab and keeps empty fields. The last field has no tab after it, so
        // npos is passed as the length and takes the rest of the line.
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // One malformed line fails the whole read, so updateIndex never writes back an index it
        // understood in part.
        if (fields.size() != 6 || fields[0].size() != 1)
            return indexPath(caDir) + " has a line that is not an index entry: " + line;
        entries.push_back({fields[0][0], fields[1], fields[2], fields[3], fields[4], fields[5]});
    }
    return std::string();
}

std::string recordIssued(const std::string& caDir, X509* cert) {
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    IndexEntry entry;
    entry.expiry.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notAfter)),
                        static_cast<size_t>(ASN1_STRING_length(notAfter)));
    entry.serial = serialOf(cert);
    entry.subject = oneLine(X509_get_subject_name(cert));
    if (entry.serial.empty() || entry.subject.empty())
        return "cannot read the new certificate's serial and subject";
    // A centre without the attribute file gets it before its first entry is recorded.
    if (!fileExists(caDir + "/index.txt.attr")) {
        if (std::string err = writeFile(caDir + "/index.txt.attr", kAttributes, 0644, true);
            !err.empty())
            return err;
    }
    return updateIndex(caDir, [&](std::vector<IndexEntry>& entries) {
        for (IndexEntry& e : entries) {
            if (e.serial != entry.serial)
                continue;
            // Checked before the replacement below, which would otherwise turn the entry back to
            // valid.
            if (e.status == 'R')
                return "serial " + entry.serial +
                       " was revoked; a revoked serial is not issued again";
            // The new certificate takes over the line in place, with its own expiry and subject,
            // so a serial keeps a single entry.
            e = entry;
            return std::string();
        }
        entries.push_back(entry);
        return std::string();
    });
}

std::string revokeSerial(const std::string& caDir, const std::string& serialHex, time_t when,
                         const std::string& reason) {
    // Brought to the index's form first, since the entries are matched by plain text comparison.
    // The serial, reason and date are all checked before the lock is taken.
    const std::string serial = canonicalSerial(serialHex);
    if (serial.empty())
        return "the serial must be 1 to 38 hexadecimal digits, not all zero";
    if (!knownReason(reason))
        return "unknown revocation reason " + reason;
    // The index keeps revocation dates in the two-digit-year form that openssl reads back.
    Owned<ASN1_STRING> date(ASN1_UTCTIME_set(nullptr, when));
    if (!date)
        return "the revocation date must lie between 1950 and 2049";
    return updateIndex(caDir, [&](std::vector<IndexEntry>& entries) {
        for (IndexEntry& e : entries) {
            if (e.serial != serial)
                continue;
            if (e.status == 'R')
                return "serial " + serial + " is already revoked (" + e.revocation + ")";
            e.status = 'R';
            e.revocation.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(date.get())),
                                static_cast<size_t>(ASN1_STRING_length(date.get())));
            // The comma is where addRevoked later separates the date from the reason.
            if (!reason.empty())
                e.revocation += "," + reason;
            return std::string();
        }
        // Returned as an error, so a serial the centre does not know leaves the index unwritten.
        return "serial " + serial + " was not issued by the centre in " + caDir;
    });
}

} // namespace keytool
