// DER pieces, written and read: what the SignedData assembly and the long-term values share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <span>
#include <vector>

#include <openssl/asn1.h>

namespace eusign::der {

using Bytes = std::vector<uint8_t>;
using Piece = std::span<const uint8_t>;

enum Tag : uint8_t {
    kInteger = 0x02,
    kOctetString = 0x04,
    kOid = 0x06,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kSequence = 0x30,
    kSet = 0x31,
    kContext0 = 0xa0, // [0], constructed
    kContext1 = 0xa1, // [1], constructed
    kContext4 = 0xa4, // [4], constructed
};

void appendLength(Bytes& out, size_t n);
// A tag and its length, the value to follow.
Bytes header(uint8_t tag, size_t length);
// tag, length, and the pieces one after another.
Bytes tlv(uint8_t tag, std::initializer_list<Piece> pieces);
// A SET OF its elements in DER order (sorted by their encodings).
Bytes setOf(std::vector<Bytes> elements);

// One element read from the front of input: its tag, the whole element and its value.
// Definite lengths and one-byte tags only, which is all DER has for what is read here.
struct Element {
    uint8_t tag = 0;
    Piece whole;
    Piece value;
};
bool readElement(Piece input, Element& out);
// The elements of a constructed value, one after another; false when one cannot be read.
bool readElements(Piece value, std::vector<Element>& out);

// An ASN.1 time (UTCTime or GeneralizedTime) as a time_t; false when it is none.
bool timeOf(const ASN1_TIME* t, time_t& out);

} // namespace eusign::der
