#include "keystore.h"

#include "errors.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pkcs12.h>

namespace eusign {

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

bool stampOf(const std::string& path, FileStamp& stamp, timespec* changed) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    if (changed)
        *changed = st.st_ctim;
    return true;
}

uint32_t loadKeyFile(const std::string& path, const std::string& password, KeyMaterial& out) {
    FileStamp stamp;
    if (!stampOf(path, stamp))
        return kNoKeyFile;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kKeyFileRead;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (in.bad())
        return kKeyFileRead;
    if (bytes.empty() || bytes.size() > static_cast<size_t>(LONG_MAX))
        return kKeyFileFormat;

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
    KeyMaterial km;
    int ok = PKCS12_parse(p12, password.c_str(), &km.key, &km.cert, &km.chain);
    PKCS12_free(p12);
    if (!ok) {
        ERR_clear_error();
        return macChecked ? kKeyFileFormat : kBadPassword;
    }
    if (!km.key || !km.cert || X509_check_private_key(km.cert, km.key) != 1) {
        ERR_clear_error();
        return kKeyFileContent;
    }
    out.swap(km);
    return kOk;
}

namespace {

std::vector<std::string> subfolders(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        std::string full = dir + "/" + e->d_name;
        if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string userName() {
    if (const char* u = std::getenv("USER"); u && *u)
        return u;
    if (passwd* pw = getpwuid(getuid()))
        return pw->pw_name;
    return std::string();
}

int keyFileRank(const std::string& name) {
    if (name == "Key-6.dat")
        return 0;
    static const char* const kExtensions[] = {".pfx", ".p12", ".jsk", ".dat"};
    for (int i = 0; i < 4; ++i) {
        size_t n = std::char_traits<char>::length(kExtensions[i]);
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, kExtensions[i]) == 0)
            return i + 1;
    }
    return -1;
}

} // namespace

std::vector<MediaType> listKeyMedia() {
    std::vector<MediaType> types;
    const char* root = std::getenv("QUILLBOX_KEY_MEDIA");
    if (root && *root) {
        for (const std::string& t : subfolders(root)) {
            MediaType type{t, {}};
            std::string typeDir = std::string(root) + "/" + t;
            for (const std::string& d : subfolders(typeDir))
                type.devices.push_back({d, typeDir + "/" + d});
            types.push_back(std::move(type));
        }
        return types;
    }
    MediaType removable{"Съемный носитель", {}};
    std::string user = userName();
    if (!user.empty()) {
        for (const char* base : {"/media/", "/run/media/"}) {
            std::string dir = base + user;
            for (const std::string& d : subfolders(dir))
                removable.devices.push_back({d, dir + "/" + d});
        }
        std::stable_sort(
            removable.devices.begin(), removable.devices.end(),
            [](const MediaDevice& a, const MediaDevice& b) { return a.name < b.name; });
    }
    types.push_back(std::move(removable));
    return types;
}

std::string keyFileInDevice(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d)
        return std::string();
    std::vector<std::pair<int, std::string>> candidates;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        int rank = keyFileRank(name);
        if (rank < 0)
            continue;
        FileStamp st;
        if (stampOf(folder + "/" + name, st))
            candidates.emplace_back(rank, name);
    }
    closedir(d);
    if (candidates.empty())
        return std::string();
    std::sort(candidates.begin(), candidates.end());
    return folder + "/" + candidates.front().second;
}

} // namespace eusign
