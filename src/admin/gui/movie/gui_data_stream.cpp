/*
 * Reads 32-bit words and RIFF chunks from a buffer in memory and compares the four-character codes
 * that name them. readChunk and readChunkHeader go through readWord to read, the one method here
 * that copies from the buffer, and it moves the position only on success. When a chunk read fails
 * part way, the position returns to where the chunk began, so a caller can try the same place
 * again.
 */
#include "admin/gui/movie/gui_data_stream.h"

#include <bit>
#include <cstring>

unsigned long BuildFCC(char a, char b, char c, char d) {
    return static_cast<unsigned long>(static_cast<unsigned char>(a)) |
           static_cast<unsigned long>(static_cast<unsigned char>(b)) << 8 |
           static_cast<unsigned long>(static_cast<unsigned char>(c)) << 16 |
           static_cast<unsigned long>(static_cast<unsigned char>(d)) << 24;
}

bool EqualsFCC(unsigned long a, unsigned long b) {
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned long left = (a >> shift) & 0xFFUL;
        const unsigned long right = (b >> shift) & 0xFFUL;
        // BuildFCC(0, 0, 'd', 'b') equals "00db" and "01db" but not "01wb", where 'd' meets 'w' in
        // the third byte.
        if (left != 0 && right != 0 && left != right) return false;
    }
    return true;
}

// The values were read byte for byte in file order, so on a little-endian host
// they are already right; a big-endian host swaps.
unsigned short LEtoHost(unsigned short value) {
    if constexpr (std::endian::native == std::endian::little) return value;
    return static_cast<unsigned short>(value << 8 | value >> 8);
}

unsigned long LEtoHost(unsigned long value) {
    if constexpr (std::endian::native == std::endian::little) return value;
    return (value & 0xFFUL) << 24 | (value & 0xFF00UL) << 8 | (value >> 8 & 0xFF00UL) | (value >> 24 & 0xFFUL);
}

void DataStream::skipChunk(unsigned start, std::uint32_t length) {
    // Summed in 64 bits, as a length near 4 GB would wrap in 32. With start 12 and length 5 the
    // sum is 25, and the pad byte after an odd chunk makes it 26.
    std::uint64_t next = std::uint64_t{start} + 8 + length;
    next += next & 1U;
    setPos(next < size ? static_cast<unsigned>(next) : size);
}

bool DataStream::read(unsigned char* destination, unsigned n) {
    if (n > left()) return false;
    if (n != 0) std::memcpy(destination, data + pos, n);
    pos += n;
    return true;
}

bool DataStream::readWord(std::uint32_t& value) {
    unsigned char bytes[4];
    if (!read(bytes, 4)) return false;
    value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
            static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return true;
}

bool DataStream::readChunk(unsigned long fcc, unsigned char* out, unsigned outSize, int withData) {
    const unsigned start = pos;
    std::uint32_t id = 0;
    if (!readWord(id)) return false;
    if (!EqualsFCC(fcc, id)) {
        pos = start;
        return false;
    }
    if (outSize >= 4) std::memcpy(out, &id, 4);
    if (outSize < 5) return true;
    std::uint32_t length = 0;
    if (outSize < 8 || !readWord(length)) {
        pos = start;
        return false;
    }
    std::memcpy(out + 4, &length, 4);
    if (withData == 0) return true;
    // Compared in 64 bits so that length + 8 cannot wrap. On failure the id and length already lie
    // in out.
    if (std::uint64_t{outSize} < std::uint64_t{length} + 8 || !read(out + 8, length)) {
        pos = start;
        return false;
    }
    return true;
}

bool DataStream::readChunkHeader(std::uint32_t& id, std::uint32_t& length) {
    const unsigned start = pos;
    if (readWord(id) && readWord(length)) return true;
    pos = start;
    return false;
}
