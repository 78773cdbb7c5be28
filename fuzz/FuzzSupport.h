#pragma once
// What every fuzz target shares: the invariant check that stops the run with the input
// saved, and the helpers that turn fuzz bytes into Qt values.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// An invariant the parser promises. A failure aborts, which libFuzzer reports as a crash
// and saves the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__,           \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

inline QByteArray bytesOf(const std::string& s) {
    return QByteArray::fromStdString(s);
}

inline QString utf8Of(const std::string& s) {
    return QString::fromStdString(s);
}

// Every byte outside the unreserved set as %XX, so decoding gives the text back whatever it
// holds ('+', '&', '?', '%', NUL, non-ASCII).
inline std::string percentEncode(const QString& text) {
    return QUrl::toPercentEncoding(text).toStdString();
}

} // namespace fuzz
