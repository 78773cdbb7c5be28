/*
 * Writes DER by measuring a value before its header goes out, and reads it as spans into the
 * caller's buffer, which must outlive them. tlv and setOf total their pieces and let header put
 * tag and length in front, while readElements walks a value through readElement. timeOf stands
 * apart and turns an ASN.1 time into a time_t.
 */
#include "der.h"

#include "CalendarTime.h"

#include <algorithm>

namespace eusign::der {

void appendLength(Bytes& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
        return;
    }
    uint8_t digits[sizeof(size_t)];
    int count = 0;
    // Base-256 digits come out lowest first and are written back reversed: 300 yields 2c, 01 and
    // is encoded as 82 01 2c.
    for (; n > 0; n >>= 8)
        digits[count++] = static_cast<uint8_t>(n & 0xff);
    out.push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0)
        out.push_back(digits[--count]);
}

Bytes header(uint8_t tag, size_t length) {
    Bytes out{tag};
    appendLength(out, length);
    return out;
}

Bytes tlv(uint8_t tag, std::initializer_list<Piece> pieces) {
    size_t length = 0;
    for (const Piece& p : pieces)
        length += p.size();
    Bytes out = header(tag, length);
    for (const Piece& p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes setOf(std::vector<Bytes> elements) {
    std::sort(elements.begin(), elements.end());
    size_t length = 0;
    for (const Bytes& e : elements)
        length += e.size();
    Bytes out = header(kSet, length);
    for (const Bytes& e : elements)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

bool readElement(Piece input, Element& out) {
    if (input.size() < 2 || (input[0] & 0x1f) == 0x1f)
        return false;
    size_t at = 1;
    size_t length = input[at++];
    if (length & 0x80) {
        const size_t count = length & 0x7f;
        // Indefinite (0) and lengths beyond size_t are not DER of anything read here.
        if (count == 0 || count > sizeof(size_t) || input.size() - at < count)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | input[at++];
    }
    // Subtracting keeps a huge length from wrapping around, as at + length could; at never exceeds
    // input.size() here.
    if (input.size() - at < length)
        return false;
    out.tag = input[0];
    out.whole = input.first(at + length);
    out.value = input.subspan(at, length);
    return true;
}

bool readElements(Piece value, std::vector<Element>& out) {
    out.clear();
    while (!value.empty()) {
        Element e;
        if (!readElement(value, e))
            return false;
        out.push_back(e);
        // A whole element has at least two bytes, so the loop ends. On failure out keeps the
        // elements already read.
        value = value.subspan(e.whole.size());
    }
    return true;
}

bool timeOf(const ASN1_TIME* t, time_t& out) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return false;
    out = quill::fromUtcCalendar(tm);
    return true;
}

} // namespace eusign::der
