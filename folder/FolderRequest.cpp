/*
 * Cuts a request's bytes into command, password and data without interpreting them. One offset
 * runs through both takeLine() calls and ends where the data part begins. The name for the journal
 * is found separately and first, so even a request refused for a long line has one.
 */
#include "FolderRequest.h"

namespace quill {

namespace {

// The line from `at` to the next CR (or the end); `at` moves past its break: the CR and an
// LF that follows it.
QByteArrayView takeLine(QByteArrayView bytes, qsizetype& at) {
    // With `at` already at the end this gives an empty line, so a missing password reads as empty.
    const qsizetype start = at;
    qsizetype end = bytes.indexOf('\r', start);
    if (end < 0)
        end = bytes.size();
    at = end;
    if (at < bytes.size()) {
        ++at; // CR
        if (at < bytes.size() && bytes[at] == '\n')
            ++at;
    }
    return bytes.sliced(start, end - start);
}

void nameCommand(QByteArrayView bytes, FolderRequest& r) {
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n' && bytes[end] != '\0')
        ++end;
    // "CMD\npw" is named CMD, though takeLine() returns all six bytes as the command.
    r.named = end < bytes.size();
    if (r.named)
        r.name = bytes.first(std::min<qsizetype>(end, FolderRequest::kMaxLine)).toByteArray();
}

} // namespace

FolderRequest parseFolderRequest(QByteArrayView bytes) {
    FolderRequest r;
    nameCommand(bytes, r);
    qsizetype at = 0;
    const QByteArrayView command = takeLine(bytes, at);
    const QByteArrayView password = takeLine(bytes, at);
    if (command.size() > FolderRequest::kMaxLine || password.size() > FolderRequest::kMaxLine) {
        r.kind = FolderRequest::Kind::LineTooLong;
        return r;
    }
    r.command = command.toByteArray();
    r.password = password.toByteArray();
    // For "CMD\r\npw\r\nabcXY" `at` is 9 and rest 5, giving dataOffset 9 and dataBytes 3.
    const qsizetype rest = bytes.size() - at;
    if (rest < 2)
        return r; // NoAnswer
    r.kind = FolderRequest::Kind::Complete;
    r.dataOffset = static_cast<int>(at);
    r.dataBytes = static_cast<int>(rest - 2);
    return r;
}

bool commandLineBroken(const FolderRequest& request) {
    return request.command.contains('\n') || request.command.contains('\0');
}

} // namespace quill
