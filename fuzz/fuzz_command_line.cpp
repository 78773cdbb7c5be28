// The command line: words separated by NUL bytes in the input. The result is consistent with
// itself, and the words it used, written back in their canonical order, give the same result.
#include "CommandLine.h"
#include "FuzzSupport.h"

using namespace quill;

namespace {

// Compared field by field: a field added to the result stays outside the round trip until it is
// listed here.
bool sameResult(const CommandLineResult& a, const CommandLineResult& b) {
    return a.httpServerMode == b.httpServerMode && a.httpPortWord == b.httpPortWord &&
           a.httpPort == b.httpPort && a.httpPortOutOfRange == b.httpPortOutOfRange &&
           a.sharedMode == b.sharedMode && a.locationWord == b.locationWord &&
           a.locationArgument == b.locationArgument &&
           a.keyLocationFromCommandLine == b.keyLocationFromCommandLine &&
           a.listPosition == b.listPosition && a.commandLineKeyType == b.commandLineKeyType &&
           a.commandLineKeyDevice == b.commandLineKeyDevice &&
           a.keyFileFromCommandLine == b.keyFileFromCommandLine && a.keyFileName == b.keyFileName &&
           a.groupCaption == b.groupCaption;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList words;
    // Splitting empty input would give one empty word; this way the parser also meets a list with
    // no words at all.
    if (!bytes.isEmpty())
        for (const QByteArray& w : bytes.split('\0'))
            words.append(QString::fromUtf8(w));
    const CommandLineResult r = ParseCommandLine(words);

    // An empty string when there are no words, so both modes must then be off.
    const QString first = words.value(0);
    FUZZ_CHECK(r.httpServerMode == (first == u"HTTPSERVER"));
    FUZZ_CHECK(r.sharedMode == (first == u"SHAREDMODE"));
    if (!r.httpServerMode)
        FUZZ_CHECK(r.httpPort == 80 && !r.httpPortOutOfRange && r.httpPortWord.isEmpty());
    else
        FUZZ_CHECK(r.httpPortWord == words.value(1));
    // The flag must agree with the number: -1 and 65536 set it, 0 and 65535 do not.
    FUZZ_CHECK(r.httpPortOutOfRange == (r.httpPort < 0 || r.httpPort > 65535));

    // Without a key location its fields must keep their defaults, and the round trip is not tried.
    if (!r.keyLocationFromCommandLine) {
        FUZZ_CHECK(r.listPosition == -1 && r.groupCaption.isEmpty() && !r.keyFileFromCommandLine);
        return 0;
    }
    FUZZ_CHECK(r.listPosition >= 0 && r.listPosition <= 4 && !r.groupCaption.isEmpty());
    FUZZ_CHECK(r.commandLineKeyType >= 0 && r.commandLineKeyType <= 23);
    FUZZ_CHECK(r.commandLineKeyDevice >= 0 && r.commandLineKeyDevice <= 9999);
    FUZZ_CHECK(r.keyFileFromCommandLine == (r.listPosition == 0));
    // Position 0 is a key file, with type and device both 0. Positions 1 to 4 give types 0 to 3,
    // so type 0 alone does not tell a file from position 1.
    if (r.keyFileFromCommandLine)
        FUZZ_CHECK(r.keyFileName == r.locationArgument && r.commandLineKeyType == 0 &&
                   r.commandLineKeyDevice == 0);
    else
        FUZZ_CHECK(r.commandLineKeyType == r.listPosition - 1);

    // The words that counted, in canonical order: the same result.
    QStringList canonical;
    // The port word goes in even when empty: the parser takes the second word as the port, and the
    // location word would otherwise slip into its place.
    if (r.httpServerMode)
        canonical << QStringLiteral("HTTPSERVER") << r.httpPortWord;
    else if (r.sharedMode)
        canonical << QStringLiteral("SHAREDMODE");
    canonical << r.locationWord << r.locationArgument;
    // Words that were ignored are gone from this list, so a result that depended on one of them
    // without recording it shows up as a difference.
    FUZZ_CHECK(sameResult(ParseCommandLine(canonical), r));
    return 0;
}
