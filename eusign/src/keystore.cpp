/*
 * Loads a private key with its certificate from a PKCS#12 file and finds such files in media
 * folders. The path of a device from listKeyMedia suits keyFileInDevice, whose result in turn is a
 * path for loadKeyFile. Folders are walked with error codes, so one that cannot be opened gives an
 * empty result. KeyMaterial owns the OpenSSL objects, and a failed load leaves the caller's one
 * unchanged.
 */
#include "keystore.h"

#include "errors.h"
#include "mediaroots.h"

#include "FileStamp.h"
#include "UserData.h"
#include "Utf8Path.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <openssl/err.h>
#include <openssl/pkcs12.h>

namespace eusign {

// Clearing the pointers after the frees makes a second reset, or the destructor after a reset,
// harmless: the OpenSSL free functions accept null.
void KeyMaterial::reset() {
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
    key = nullptr;
    cert = nullptr;
    chain = nullptr;
}

void KeyMaterial::swap(KeyMaterial& other) {
    std::swap(key, other.key);
    std::swap(cert, other.cert);
    std::swap(chain, other.chain);
}

uint32_t loadKeyFile(const std::string& path, const std::string& password, KeyMaterial& out) {
    if (!quill::regularFileStamp(path).valid())
        return kNoKeyFile;
    std::ifstream in(quill::utf8Path(path), std::ios::binary);
    if (!in)
        return kKeyFileRead;
    // Read to the end first: the decoder below needs the whole file in one block of memory.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (in.bad())
        return kKeyFileRead;
    if (bytes.empty() || bytes.size() > static_cast<size_t>(LONG_MAX))
        return kKeyFileFormat;

    // d2i_PKCS12 moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) {
        ERR_clear_error();
        return kKeyFileFormat;
    }
    // The MAC tells a wrong password from a damaged file before anything is decrypted.
    bool macChecked = false;
    if (PKCS12_mac_present(p12)) {
        if (!PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size()))) {
            PKCS12_free(p12);
            ERR_clear_error();
            return kBadPassword;
        }
        macChecked = true;
    }
    // Owns whatever PKCS12_parse hands out, so the early returns below free it.
    KeyMaterial km;
    int ok = PKCS12_parse(p12, password.c_str(), &km.key, &km.cert, &km.chain);
    PKCS12_free(p12);
    if (!ok) {
        ERR_clear_error();
        // With the MAC already verified the password is right, so the contents must be at fault.
        // Without a MAC the two cases cannot be told apart, and the password is blamed.
        return macChecked ? kKeyFileFormat : kBadPassword;
    }
    if (!km.key || !km.cert || X509_check_private_key(km.cert, km.key) != 1) {
        ERR_clear_error();
        return kKeyFileContent;
    }
    // The former contents of out move into km and are freed when it goes out of scope.
    out.swap(km);
    return kOk;
}

std::vector<std::string> subfolders(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(quill::utf8Path(dir), ec);
    if (ec)
        return names;
    // When increment fails, the iterator becomes the end one, so the names gathered so far are
    // still returned.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = quill::pathUtf8(it->path().filename());
        std::error_code typeError;
        if (!name.empty() && name[0] != '.' && std::filesystem::is_directory(it->path(), typeError))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// A drive's root ("C:/") already ends in its separator.
std::string inFolder(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        return folder + name;
    return folder + "/" + name;
}

// The name must be longer than the tail: ".pfx" alone does not match, "a.PFX" does.
bool endsWithNoCase(const std::string& name, const std::string& tail) {
    return name.size() > tail.size() &&
           std::equal(tail.begin(), tail.end(), name.end() - std::ptrdiff_t(tail.size()),
                      [](char a, char b) {
                          // tolower is undefined for negative values other than EOF, which the
                          // bytes of UTF-8 names would be where char is signed.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// The lower rank wins and -1 means no key file. "Key-6.dat" is matched with its case, so
// "key-6.dat" gets 4 through ".dat".
int keyFileRank(const std::string& name) {
    if (name == "Key-6.dat")
        return 0;
    static const char* const kExtensions[] = {".pfx", ".p12", ".jsk", ".dat"};
    for (int i = 0; i < 4; ++i) {
        size_t n = std::char_traits<char>::length(kExtensions[i]);
        if (endsWithNoCase(name, std::string(kExtensions[i], n)))
            return i + 1;
    }
    return -1;
}

} // namespace

std::vector<MediaType> listKeyMedia() {
    std::vector<MediaType> types;
    // A set variable replaces the system's media altogether, even when its folder has no
    // subfolders. The layout is root/type/device.
    const std::string root = quill::environmentValue("QUILLBOX_KEY_MEDIA");
    if (!root.empty()) {
        for (const std::string& t : subfolders(root)) {
            MediaType type{t, {}};
            std::string typeDir = root + "/" + t;
            for (const std::string& d : subfolders(typeDir))
                type.devices.push_back({d, typeDir + "/" + d});
            types.push_back(std::move(type));
        }
        return types;
    }
    return systemKeyMedia();
}

std::string keyFileInDevice(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(quill::utf8Path(folder), ec);
    if (ec)
        return std::string();
    std::vector<std::pair<int, std::string>> candidates;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = quill::pathUtf8(it->path().filename());
        int rank = keyFileRank(name);
        if (rank < 0)
            continue;
        if (quill::regularFileStamp(inFolder(folder, name)).valid())
            candidates.emplace_back(rank, name);
    }
    if (candidates.empty())
        return std::string();
    // Pairs sort by rank, then by name: "b.pfx" with rank 1 comes before "a.p12" with rank 2.
    std::sort(candidates.begin(), candidates.end());
    return inFolder(folder, candidates.front().second);
}

} // namespace eusign
