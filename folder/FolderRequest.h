#pragma once
// The request file of the exchange folder, read as bytes: the command line, the password line
// and the data part (everything after the password line's break but the file's last two
// bytes). Only CR ends a line; an LF right after it belongs to the break.
#include <QByteArray>
#include <QByteArrayView>

namespace quill {

struct FolderRequest {
    enum class Kind {
        Complete,   // command, password and a data part (possibly empty)
        NoAnswer,   // fewer than two bytes after the password line's break
        LineTooLong // the command or password line is longer than kMaxLine bytes
    };
    static constexpr int kMaxLine = 65; // the size of the command and password buffers
    static constexpr int kMaxFile = 20481;

    Kind kind = Kind::NoAnswer;
    QByteArray command; // the whole command line, as it is compared with the command names
    // The command as the journal and the error file name it: the command line up to its
    // first line break (CR or LF) or NUL, at most kMaxLine bytes. Not named when the bytes
    // hold no line break and no NUL at all: nothing then tells the command from what follows
    // it, a password among it.
    bool named = false;
    QByteArray name;
    QByteArray password; // the key password, in the ANSI code page
    int dataOffset = 0;  // within the bytes read
    int dataBytes = 0;
};

// bytes: what was read of the file (at most kMaxFile + 1: a longer file is refused whole).
FolderRequest parseFolderRequest(QByteArrayView bytes);

// True when the command line holds an LF or a NUL: lines that end in LF alone, or a binary
// file, never name a command, and the bytes after that point may be the password line.
bool commandLineBroken(const FolderRequest& request);

} // namespace quill
