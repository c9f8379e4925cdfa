#pragma once
// DataStream: a bounded little-endian reader over a movie file in memory, and
// the four-character codes its RIFF chunks are named by. Nothing here reads
// past `size`: every read and every chunk length is checked against what is left.
#include <cstdint>

// First character in the lowest byte, as the codes lie in the file.
unsigned long BuildFCC(char a, char b, char c, char d);
// A byte position that is 0 in either code is not compared, so 0 matches any
// chunk and BuildFCC(0, 0, 'd', 'b') the frames of every stream.
bool EqualsFCC(unsigned long a, unsigned long b);
unsigned short LEtoHost(unsigned short value);
unsigned long LEtoHost(unsigned long value);

class DataStream {
public:
    DataStream(unsigned char* data, unsigned size) : data(data), size(size) {}

    unsigned getPos() const { return pos; }
    // A position past the end is held at the end.
    void setPos(unsigned position) { pos = position < size ? position : size; }
    // Moves to start + 8 + length rounded up to even, without wrapping.
    void skipChunk(unsigned start, std::uint32_t length);
    void align() { setPos(pos + (pos & 1U)); }
    unsigned left() const { return size - pos; }
    const unsigned char* here() const { return data + pos; }

    // Copies n bytes and advances when they are all there; else false, nothing moves.
    bool read(unsigned char* destination, unsigned n);
    bool readWord(std::uint32_t& value);
    // `out` receives 32-bit words (id, length, data) and holds outSize bytes.
    // Below 8 bytes only the id is read; without withData the position ends at
    // the chunk's data; with it, the data is copied when it fits and is all there.
    bool readChunk(unsigned long fcc, unsigned char* out, unsigned outSize, int withData);
    // The header of the next chunk of any id, the position left at its data.
    bool readChunkHeader(std::uint32_t& id, std::uint32_t& length);

private:
    unsigned char* data;
    unsigned size;
    unsigned pos = 0;
};
