#include "codepage.h"

#include "CodePage.h"

#include <optional>
#include <utility>

namespace eusign {
namespace {

std::string handedOut(std::optional<std::string> converted, std::string_view in) {
    if (!converted) {
        // An unknown code page name: pass ASCII through and mark everything else.
        std::string out;
        out.reserve(in.size());
        for (unsigned char c : in)
            out += (c < 0x80 && c != 0) ? static_cast<char>(c) : '?';
        return out;
    }
    // Texts are handed out NUL-terminated; an embedded NUL would cut them silently.
    for (char& c : *converted) {
        if (c == '\0')
            c = '?';
    }
    return std::move(*converted);
}

} // namespace

std::string ansiCodePage() {
    return quill::codepage::configuredName();
}

std::string utf8ToAnsi(const std::string& utf8) {
    return handedOut(quill::codepage::fromUtf8(utf8, ansiCodePage()), utf8);
}

std::string ansiToUtf8(std::string_view ansi) {
    return handedOut(quill::codepage::toUtf8(ansi, ansiCodePage()), ansi);
}

} // namespace eusign
