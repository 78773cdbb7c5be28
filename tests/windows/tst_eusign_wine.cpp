// The signature library as the Windows program uses it: EUSignCP.dll loaded at run time, the
// four drive kinds as key media, a key at the root of drive A:, texts in the ANSI code page,
// and a signature written out for `openssl cms -verify` on the other side. No Qt.
//
//   tst_eusign_wine KEY_FILE SIGNATURE_OUT
//   QUILLBOX_EUSIGN      the DLL (default: EUSignCP.dll beside this program)
//   QUILLBOX_TRUST       the trust folder holding the demo centre's certificate
//   QUILLBOX_TEST_PASSWORD, QUILLBOX_TEST_CN (UTF-8): the key's password and subject CN
//   QUILLBOX_TEST_FLOPPY=1: drive A: holds a copy of the key as Key-6.dat
//   QUILLBOX_TEST_ACP: the system's ANSI code page expected (1251 on the users' machines)
#include "EUSignCP.h"
#include "SharedLibrary.h"
#include "WinText.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int g_failed = 0;
int g_checks = 0;

void check(bool ok, const std::string& what) {
    ++g_checks;
    if (!ok) {
        ++g_failed;
        std::printf("FAIL: %s\n", what.c_str());
    } else {
        std::printf("PASS: %s\n", what.c_str());
    }
}

// The environment as UTF-8 (the narrow getenv would give it in the ANSI page).
std::string env(const char* name) {
    const wchar_t* v = _wgetenv(quill::win::wide(name).c_str());
    return v ? quill::win::utf8(v) : "";
}

// UTF-8 to the system's ANSI page, as the library hands texts out.
std::string ansi(const std::string& utf8) {
    const std::wstring w = quill::win::wide(utf8);
    const int n =
        WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

struct Api {
    decltype(&EUInitialize) Initialize;
    decltype(&EUFinalize) Finalize;
    decltype(&EUReadPrivateKey) ReadPrivateKey;
    decltype(&EUReadPrivateKeyFile) ReadPrivateKeyFile;
    decltype(&EUEnumKeyMediaTypes) EnumKeyMediaTypes;
    decltype(&EUEnumKeyMediaDevices) EnumKeyMediaDevices;
    decltype(&EUSignDataContinue) SignDataContinue;
    decltype(&EUSignDataEnd) SignDataEnd;
    decltype(&EUSignDataInternal) SignDataInternal;
    decltype(&EUVerifyDataBegin) VerifyDataBegin;
    decltype(&EUVerifyDataContinue) VerifyDataContinue;
    decltype(&EUVerifyDataEnd) VerifyDataEnd;
    decltype(&EUVerifyDataInternal) VerifyDataInternal;
    decltype(&EUFreeSignInfo) FreeSignInfo;
    decltype(&EUFreeCertOwnerInfo) FreeCertOwnerInfo;
};

template <typename Fn> bool resolve(void* dll, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(quill::sharedlib::symbol(dll, name));
    check(slot != nullptr, std::string("the DLL exports ") + name);
    return slot != nullptr;
}

std::string programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string p = quill::win::utf8(std::wstring(path, n));
    return p.substr(0, p.find_last_of("\\/"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tst_eusign_wine KEY_FILE SIGNATURE_OUT\n");
        return 2;
    }
    const std::string keyFile = argv[1];
    const std::string password = env("QUILLBOX_TEST_PASSWORD");
    const std::string cn = ansi(env("QUILLBOX_TEST_CN"));
    std::string dllPath = env("QUILLBOX_EUSIGN");
    if (dllPath.empty())
        dllPath = programFolder() + "\\EUSignCP.dll";

    std::string why;
    void* dll = quill::sharedlib::open(dllPath, &why);
    check(dll != nullptr, "EUSignCP.dll loads: " + why);
    if (!dll)
        return 1;
    Api eu{};
    bool all = resolve(dll, "EUInitialize", eu.Initialize) &
               resolve(dll, "EUFinalize", eu.Finalize) &
               resolve(dll, "EUReadPrivateKey", eu.ReadPrivateKey) &
               resolve(dll, "EUReadPrivateKeyFile", eu.ReadPrivateKeyFile) &
               resolve(dll, "EUEnumKeyMediaTypes", eu.EnumKeyMediaTypes) &
               resolve(dll, "EUEnumKeyMediaDevices", eu.EnumKeyMediaDevices) &
               resolve(dll, "EUSignDataContinue", eu.SignDataContinue) &
               resolve(dll, "EUSignDataEnd", eu.SignDataEnd) &
               resolve(dll, "EUSignDataInternal", eu.SignDataInternal) &
               resolve(dll, "EUVerifyDataBegin", eu.VerifyDataBegin) &
               resolve(dll, "EUVerifyDataContinue", eu.VerifyDataContinue) &
               resolve(dll, "EUVerifyDataEnd", eu.VerifyDataEnd) &
               resolve(dll, "EUVerifyDataInternal", eu.VerifyDataInternal) &
               resolve(dll, "EUFreeSignInfo", eu.FreeSignInfo) &
               resolve(dll, "EUFreeCertOwnerInfo", eu.FreeCertOwnerInfo);
    if (!all)
        return 1;
    if (!env("QUILLBOX_TEST_ACP").empty())
        check(std::to_string(GetACP()) == env("QUILLBOX_TEST_ACP"),
              "the system's ANSI code page is " + env("QUILLBOX_TEST_ACP"));
    check(eu.Initialize() == 0, "EUInitialize");

    // The media types in the order of the command line's FLOPPY, USB, DVD, HDD.
    const char* const kinds[] = {"Дискета 3,5\"", "USB-флешка", "CD/DVD-диск", "HDD-жесткий диск"};
    for (uint32_t t = 0; t < 4; ++t) {
        std::vector<char> name(EU_NAME_BUFFER_SIZE, '\0');
        check(eu.EnumKeyMediaTypes(t, name.data()) == 0 && ansi(kinds[t]) == name.data(),
              "media type " + std::to_string(t) + " is " + kinds[t]);
    }
    bool driveC = false;
    for (uint32_t t = 0; t < 4; ++t) {
        std::printf("type %u:", t);
        for (uint32_t d = 0; d < 26; ++d) {
            std::vector<char> name(EU_NAME_BUFFER_SIZE, '\0');
            if (eu.EnumKeyMediaDevices(t, d, name.data()) != 0)
                break;
            std::printf(" %s", name.data());
            driveC = driveC || (t == 3 && std::strcmp(name.data(), "C:") == 0);
        }
        std::printf("\n");
    }
    check(driveC, "drive C: is a device of the fixed drives");

    // Reading the key: the error codes the program reacts to, then the key itself.
    struct Row {
        const char* what;
        std::string file, password;
        uint32_t code;
    } rows[] = {{"no key file gives 2", keyFile + ".missing", password, EU_ERROR_NO_KEY_FILE},
                {"a wrong password gives 24", keyFile, password + "x", EU_ERROR_BAD_PASSWORD},
                {"the right password reads the key", keyFile, password, EU_ERROR_NONE}};
    EU_CERT_OWNER_INFO owner{};
    for (const Row& r : rows) {
        const uint32_t rc = eu.ReadPrivateKeyFile(ansi(r.file).c_str(), r.password.c_str(), &owner);
        check(rc == r.code, std::string(r.what) + " (got " + std::to_string(rc) + ")");
    }
    check(owner.bFilled && owner.pszSubjCN && cn == owner.pszSubjCN,
          "the owner's CN comes in the ANSI code page: " +
              std::string(owner.pszSubjCN ? owner.pszSubjCN : "(none)"));
    eu.FreeCertOwnerInfo(&owner);

    if (env("QUILLBOX_TEST_FLOPPY") == "1") {
        EU_KEY_MEDIA media{};
        media.dwTypeIndex = 0; // FLOPPY 1: drive A:
        media.dwDevIndex = 0;
        std::snprintf(media.szPassword, sizeof media.szPassword, "%s", password.c_str());
        const uint32_t rc = eu.ReadPrivateKey(&media, &owner);
        check(rc == 0 && owner.pszSubjCN && cn == owner.pszSubjCN,
              "the key at the root of A: reads as FLOPPY 1 (got " + std::to_string(rc) + ")");
        eu.FreeCertOwnerInfo(&owner);
    }

    // An external signature of a Cyrillic text, checked here and written for openssl.
    const std::string data = ansi("Счёт №1 на 100 грн");
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    char* signText = nullptr;
    check(eu.SignDataContinue(bytes, uint32_t(data.size())) == 0 &&
              eu.SignDataEnd(&signText, nullptr, nullptr) == 0 && signText && *signText,
          "an external signature is made");
    const std::string signature = signText ? signText : "";
    std::ofstream(argv[2], std::ios::binary) << signature;

    EU_SIGN_INFO info{};
    check(eu.VerifyDataBegin(signature.c_str(), nullptr, 0) == 0 &&
              eu.VerifyDataContinue(bytes, uint32_t(data.size())) == 0 &&
              eu.VerifyDataEnd(&info) == 0 && info.bFilled && info.pszSubjCN &&
              cn == info.pszSubjCN && info.bTime,
          "the signature verifies and names its signer and time");
    eu.FreeSignInfo(&info);
    const std::string other = data + ".";
    check(eu.VerifyDataBegin(signature.c_str(), nullptr, 0) == 0 &&
              eu.VerifyDataContinue(reinterpret_cast<const uint8_t*>(other.data()),
                                    uint32_t(other.size())) == 0 &&
              eu.VerifyDataEnd(&info) != 0 && !info.bFilled,
          "other data does not verify");
    eu.FreeSignInfo(&info);

    char* signedText = nullptr;
    uint8_t* back = nullptr;
    uint32_t backLength = 0;
    check(eu.SignDataInternal(1, bytes, uint32_t(data.size()), &signedText, nullptr, nullptr) ==
                  0 &&
              signedText &&
              eu.VerifyDataInternal(signedText, nullptr, 0, &back, &backLength, &info) == 0 &&
              std::string(reinterpret_cast<char*>(back), backLength) == data,
          "an internal signature gives its data back");
    eu.FreeSignInfo(&info);

    eu.Finalize();
    std::printf("%d checks, %d failed\n", g_checks, g_failed);
    return g_failed == 0 ? 0 : 1;
}
