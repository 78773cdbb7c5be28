// Verifies one signature with embedded content through the signature library, as a process of
// its own: the long-term tests run it under libfaketime, years ahead. Prints "rc=N", then for
// a valid signature "time=YYYY-MM-DDTHH:MM:SS" (the signer record's Time: run it with TZ=UTC)
// and "stamp=0|1", else "text=" and the code's description in the library's code page.
//
// Usage: quillbox_ltverify SIGNATURE.p7s   (QUILLBOX_TRUST, QUILLBOX_DEPLOYMENT as the library)
#include "EUSignCP.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> der{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    if (der.empty() || der.size() > UINT32_MAX || EUInitialize() != 0)
        return 2;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EU_SIGN_INFO info{};
    const uint32_t rc = EUVerifyDataInternal(nullptr, der.data(), static_cast<uint32_t>(der.size()),
                                             &data, &length, &info);
    std::printf("rc=%u\n", rc);
    if (rc == 0)
        std::printf("time=%04u-%02u-%02uT%02u:%02u:%02u\nstamp=%u\n", info.Time.wYear,
                    info.Time.wMonth, info.Time.wDay, info.Time.wHour, info.Time.wMinute,
                    info.Time.wSecond, info.bTimeStamp);
    else
        std::printf("text=%s\n", EUGetErrorDesc(rc));
    EUFreeSignInfo(&info);
    EUFinalize();
    return 0;
}
