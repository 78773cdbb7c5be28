/*
 * Converts between QString and bytes of the configured code page by one of two roads. A page with
 * a byte table is mapped through it, and that table is chosen at the first conversion and kept for
 * the life of the process. Other pages go through UTF-8 and iconv, where a failed conversion gives
 * an empty result, just as empty input does.
 */
#include "AnsiCodec.h"

#include "CodePage.h"

#include <QList>

#include <optional>
#include <string>

namespace quill {
namespace {

// The configured page's tables, read once (see CodePage.h for why tables); null for a
// multi-byte page, which goes through iconv.
const codepage::ByteTable* byteTable() {
    static const std::optional<codepage::ByteTable> table =
        codepage::ByteTable::read(codepage::configuredName());
    return table ? &*table : nullptr;
}

std::string_view viewOf(QByteArrayView bytes) {
    return {bytes.data(), static_cast<size_t>(bytes.size())};
}

} // namespace

QByteArray ansiCodePageName() {
    return QByteArray::fromStdString(codepage::configuredName());
}

QByteArray toAnsi(const QString& text) {
    if (text.isEmpty())
        return {};
    if (const codepage::ByteTable* table = byteTable()) {
        // Counted in code points, so a surrogate pair takes one place in the output, not two.
        const QList<uint> ucs4 = text.toUcs4();
        QByteArray out(ucs4.size(), Qt::Uninitialized);
        out.truncate(static_cast<qsizetype>(
            table->encode(ucs4.constData(), static_cast<size_t>(ucs4.size()), out.data())));
        return out;
    }
    // The UTF-8 temporary lives until this statement ends, so the view borrowed from it holds
    // during the call.
    const std::optional<std::string> ansi =
        codepage::fromUtf8(viewOf(text.toUtf8()), codepage::configuredName());
    return ansi ? QByteArray::fromStdString(*ansi) : QByteArray();
}

QString fromAnsi(QByteArrayView bytes) {
    // Bytes 41 42 00 43 give two characters.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    if (bytes.isEmpty())
        return {};
    if (const codepage::ByteTable* table = byteTable()) {
        QString out(bytes.size(), Qt::Uninitialized);
        table->decode(bytes.data(), static_cast<size_t>(bytes.size()),
                      reinterpret_cast<char16_t*>(out.data()));
        return out;
    }
    const std::optional<std::string> utf8 =
        codepage::toUtf8(viewOf(bytes), codepage::configuredName());
    return utf8 ? QString::fromStdString(*utf8) : QString();
}

QString AnsiTextToString(const char* text) {
    if (!text)
        return {};
    return fromAnsi(QByteArrayView(text, qstrlen(text)));
}

} // namespace quill
