/*
 * Computes the MD5 text of a package header, or of any byte block. The header's names and values
 * are laid out as UTF-16 bytes between a start and an end marker, then hashed in one go by
 * CSumBytes. The two public header forms differ only in the byte order of each unit, so the same
 * header gives a sum for either.
 */
#include "admin/platform/package/radiz_checksum.h"

#include <vector>

#include "admin/platform/encoders/md5.h"

namespace {

enum class UnitOrder { LittleEndian, BigEndian };

// The unit 0x0041 becomes 41 00 in little-endian order and 00 41 in big-endian, whatever the
// machine's own order.
void AppendUnits(std::vector<unsigned char>& bytes, const sstring& text, UnitOrder order) {
    const unsigned short* units = text.toUnicode();
    for (unsigned int i = 0; i < text.getLength(); ++i) {
        const auto low = static_cast<unsigned char>(units[i] & 0xFF);
        const auto high = static_cast<unsigned char>(units[i] >> 8);
        if (order == UnitOrder::LittleEndian) {
            bytes.push_back(low);
            bytes.push_back(high);
        } else {
            bytes.push_back(high);
            bytes.push_back(low);
        }
    }
}

sstring HeaderChecksum(const RadizHeaderMap& header, UnitOrder order) {
    std::vector<unsigned char> bytes;
    AppendUnits(bytes, sstring("START:"), order);
    // The sum depends on the map's iteration order.
    for (const auto& [name, value] : header) {
        AppendUnits(bytes, name, order);
        AppendUnits(bytes, value, order);
    }
    AppendUnits(bytes, sstring("::END::"), order);
    return CSumBytes(bytes.data(), bytes.size());
}

}  // namespace

sstring CSumBytes(const unsigned char* bytes, unsigned long length) {
    unsigned char key[MD5_KEY_SIZE];
    unsigned char text[MD5_KEY_TEXT_SIZE];
    // Failure shows only as an empty text, which callers must not take for a sum.
    if (!MD5_CreateKey(bytes, length, key)) return sstring();
    MD5_KeyToString(key, text);
    return sstring(reinterpret_cast<const char*>(text));
}

sstring CSumMsstring(const RadizHeaderMap& header) { return HeaderChecksum(header, UnitOrder::LittleEndian); }

sstring CSumMsstringWithEndianSwap(const RadizHeaderMap& header) {
    return HeaderChecksum(header, UnitOrder::BigEndian);
}

unsigned short endianSwap16(unsigned short value) { return __builtin_bswap16(value); }

unsigned int endianSwap32(unsigned int value) { return __builtin_bswap32(value); }
