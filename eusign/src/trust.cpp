/*
 * Builds the OpenSSL store that signer certificates are checked against, and the certificate
 * chains taken from it. trustedStore lists the trust folder on each call, compares the listing
 * with the one kept in a process-wide cache, and parses the files again only on a difference. The
 * store is then rebuilt if the folder or the held chain differs, and handed out with a reference
 * of its own. trustedChain takes such a store and shares no state with the cache.
 */
#include "trust.h"

#include "FileStamp.h"
#include "UserData.h"
#include "Utf8Path.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

namespace eusign {
namespace {

struct Entry {
    std::string name;
    quill::FileStamp stamp; // compared whole: the change time tells a rewrite within one mtime tick
    bool operator==(const Entry&) const = default;
};

// The folder as it is now, sorted by name; empty when it cannot be read.
std::vector<Entry> listFolder(const std::string& dir) {
    std::vector<Entry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(quill::utf8Path(dir), ec);
    if (ec)
        return entries;
    // On an error, increment(ec) makes the iterator equal to the end, so the loop stops without
    // throwing and the entries gathered so far are returned.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = quill::pathUtf8(it->path().filename());
        if (name.empty() || name[0] == '.')
            continue;
        Entry entry{name, quill::regularFileStamp(dir + "/" + name)};
        if (entry.stamp.valid())
            entries.push_back(std::move(entry));
    }
    // Directory order is unspecified; without the sort, the same files in another order would
    // compare as a changed folder and be parsed again.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

void freeCerts(std::vector<X509*>& certs) {
    for (X509* c : certs)
        X509_free(c);
    certs.clear();
}

void freeCrls(std::vector<X509_CRL*>& crls) {
    for (X509_CRL* c : crls)
        X509_CRL_free(c);
    crls.clear();
}

// Every object of a PEM (one or more) or DER file; unreadable files give none.
template <class T>
void readObjects(const std::string& path, std::vector<T*>& out,
                 T* (*pem)(BIO*, T**, pem_password_cb*, void*), T* (*der)(BIO*, T**)) {
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    if (!bio)
        return;
    const size_t before = out.size();
    while (T* object = pem(bio, nullptr, nullptr, nullptr))
        out.push_back(object);
    // DER is tried only when PEM gave nothing. The PEM reader has consumed the file by then, so
    // the BIO goes back to the start first.
    if (out.size() == before) {
        BIO_reset(bio);
        if (T* object = der(bio, nullptr))
            out.push_back(object);
    }
    BIO_free(bio);
    // The PEM loop ends on a failed read even for a good file, which leaves an error in OpenSSL's
    // queue for a later call to mistake for its own.
    ERR_clear_error();
}

bool isCrlFile(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    // "CA.CRL" gives ".CRL", then ".crl". The unsigned char parameter matters: std::tolower is
    // undefined for negative char values, which UTF-8 bytes can be.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    return ext == ".crl";
}

// The mutex guards all the other fields. The vectors hold references separate from the store's, so
// the store can be rebuilt for another chain without reading the folder.
struct Cache {
    std::mutex mutex;
    std::string dir;
    std::vector<Entry> entries;
    bool listed = false;
    std::vector<X509*> folderCerts;
    std::vector<X509_CRL*> folderCrls;
    std::vector<X509*> chain; // the held chain the store was made with (own references)
    X509_STORE* store = nullptr;

    ~Cache() {
        X509_STORE_free(store);
        freeCerts(folderCerts);
        freeCrls(folderCrls);
        freeCerts(chain);
    }

    bool sameChain(STACK_OF(X509) * held) const {
        const int n = sk_X509_num(held);
        // sk_X509_num gives -1 for a null stack, which therefore matches an empty cached chain.
        // The order of the certificates counts too.
        if (n < 0 ? !chain.empty() : static_cast<size_t>(n) != chain.size())
            return false;
        for (int i = 0; i < n; ++i) {
            if (X509_cmp(sk_X509_value(held, i), chain[static_cast<size_t>(i)]) != 0)
                return false;
        }
        return true;
    }
};

Cache& cache() {
    static Cache c;
    return c;
}

} // namespace

std::string trustFolder() {
    if (std::string t = quill::environmentValue("QUILLBOX_TRUST"); !t.empty())
        return t;
    return quill::userDataFolder() + "/trust";
}

X509_STORE* trustedStore(STACK_OF(X509) * heldChain) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::string dir = trustFolder();
    // Listed before the files are read: a file rewritten during parsing differs from the recorded
    // stamp at the next call and is read again.
    std::vector<Entry> entries = listFolder(dir);
    const bool folderChanged = !c.listed || dir != c.dir || entries != c.entries;
    if (folderChanged) {
        freeCerts(c.folderCerts);
        freeCrls(c.folderCrls);
        for (const Entry& e : entries) {
            // Revocation lists in *.crl files, certificates in any other.
            if (isCrlFile(e.name))
                readObjects(dir + "/" + e.name, c.folderCrls, PEM_read_bio_X509_CRL,
                            d2i_X509_CRL_bio);
            else
                readObjects(dir + "/" + e.name, c.folderCerts, PEM_read_bio_X509, d2i_X509_bio);
        }
        c.dir = std::move(dir);
        c.entries = std::move(entries);
        c.listed = true;
    }
    if (folderChanged || !c.store || !c.sameChain(heldChain)) {
        X509_STORE_free(c.store);
        freeCerts(c.chain);
        c.store = X509_STORE_new();
        // The null store stays in the cache, so the next call tries to build it again even if
        // nothing else changed.
        if (!c.store)
            return nullptr;
        for (X509* cert : c.folderCerts)
            X509_STORE_add_cert(c.store, cert);
        for (X509_CRL* crl : c.folderCrls)
            X509_STORE_add_crl(c.store, crl);
        for (int i = 0; i < sk_X509_num(heldChain); ++i) {
            X509* cert = sk_X509_value(heldChain, i);
            X509_STORE_add_cert(c.store, cert);
            // The extra reference keeps the certificate alive for later sameChain calls after the
            // caller frees its stack.
            if (X509_up_ref(cert))
                c.chain.push_back(cert);
        }
        ERR_clear_error();
    }
    // The caller's reference: the cache may replace its own store while this one is in use.
    return X509_STORE_up_ref(c.store) ? c.store : nullptr;
}

STACK_OF(X509) *
    trustedChain(X509* cert, X509_STORE* store, STACK_OF(X509) * untrusted, time_t at) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    STACK_OF(X509)* chain = nullptr;
    if (ctx && X509_STORE_CTX_init(ctx, store, cert, untrusted)) {
        X509_STORE_CTX_set_default(ctx, "smime_sign");
        // Zero leaves the verification at the current time.
        if (at != 0)
            X509_STORE_CTX_set_time(ctx, 0, at);
        if (X509_verify_cert(ctx) == 1)
            chain = X509_STORE_CTX_get1_chain(ctx);
    }
    X509_STORE_CTX_free(ctx);
    ERR_clear_error();
    return chain;
}

} // namespace eusign
