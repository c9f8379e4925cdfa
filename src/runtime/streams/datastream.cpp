/*
 * Copies a string's UTF-16 units, terminator included, into a malloc block and hands it to
 * textstream together with the encoding that fits the machine's byte order.
 */
#include "runtime/streams/datastream.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/core/deru_error.h"

namespace {

// The copy is released with free by the stream, so it is taken with malloc.
unsigned char* CopyUnits(const sstring& text) {
    const unsigned int length = text.getLength();
    void* copy = std::malloc((static_cast<std::size_t>(length) + 1) * sizeof(unsigned short));
    if (copy == nullptr) deruError_Raise(12);
    std::memcpy(copy, text.getUnicode(), (static_cast<std::size_t>(length) + 1) * sizeof(unsigned short));
    return static_cast<unsigned char*>(copy);
}

}  // namespace

// The length passed on is in bytes and leaves out the terminator, so ab gives 4.
datastream::datastream(sstring& text)
    : textstream(CopyUnits(text), text.getLength() * 2, 1, std::endian::native == std::endian::big
                                                               ? Utf16BigEndian
                                                               : Utf16LittleEndian) {}

datastream::~datastream() = default;
