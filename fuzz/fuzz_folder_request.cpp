// The request file of the exchange folder: command line, password line, data part. The
// parts written back with CR LF breaks read as the same request.
#include "FolderRequest.h"
#include "FuzzSupport.h"

using namespace quill;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader never hands over more than kMaxFile bytes.
    const qsizetype n = std::min<qsizetype>(qsizetype(size), FolderRequest::kMaxFile);
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), n);
    const FolderRequest r = parseFolderRequest(bytes);

    if (r.kind == FolderRequest::Kind::LineTooLong) {
        FUZZ_CHECK(r.command.isEmpty() && r.password.isEmpty());
        // One of the first two lines is longer than the buffer.
        qsizetype at = bytes.indexOf('\r');
        const qsizetype first = at < 0 ? n : at;
        if (at >= 0 && ++at < n && bytes.at(at) == '\n')
            ++at;
        const qsizetype secondEnd = at < 0 ? n : bytes.indexOf('\r', at);
        const qsizetype second = at < 0 ? 0 : (secondEnd < 0 ? n : secondEnd) - at;
        FUZZ_CHECK(first > FolderRequest::kMaxLine || second > FolderRequest::kMaxLine);
        return 0;
    }
    FUZZ_CHECK(r.command.size() <= FolderRequest::kMaxLine);
    FUZZ_CHECK(r.password.size() <= FolderRequest::kMaxLine);
    FUZZ_CHECK(!r.command.contains('\r') && !r.password.contains('\r'));
    FUZZ_CHECK(bytes.startsWith(r.command));

    if (r.kind == FolderRequest::Kind::NoAnswer) {
        FUZZ_CHECK(r.dataOffset == 0 && r.dataBytes == 0);
        return 0;
    }
    // The data part ends two bytes before the end of what was read.
    FUZZ_CHECK(r.dataOffset >= r.command.size() + r.password.size() + 2);
    FUZZ_CHECK(r.dataBytes >= 0 && r.dataOffset + r.dataBytes + 2 == n);
    FUZZ_CHECK(bytes.at(r.command.size()) == '\r');
    const qsizetype breakBefore =
        r.dataOffset -
        (bytes.at(r.dataOffset - 1) == '\n' && bytes.at(r.dataOffset - 2) == '\r' ? 2 : 1);
    FUZZ_CHECK(bytes.at(breakBefore) == '\r');
    FUZZ_CHECK(bytes.sliced(breakBefore - r.password.size(), r.password.size()) == r.password);

    // Written back in canonical form, the request reads the same.
    const QByteArray canonical =
        r.command + "\r\n" + r.password + "\r\n" + bytes.sliced(r.dataOffset).toByteArray();
    const FolderRequest again = parseFolderRequest(canonical);
    FUZZ_CHECK(again.kind == FolderRequest::Kind::Complete);
    FUZZ_CHECK(again.command == r.command && again.password == r.password);
    FUZZ_CHECK(again.dataBytes == r.dataBytes);
    FUZZ_CHECK(canonical.sliced(again.dataOffset, again.dataBytes) ==
               bytes.sliced(r.dataOffset, r.dataBytes));
    return 0;
}
