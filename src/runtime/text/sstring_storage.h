#pragma once
// Growth and number-text helpers shared by the sstring implementation files.

#include <cstdint>

// Whether the blocks that growth allocates belong to a tared string, and so go
// to the memory service's tare operation (StringBuffer_Tare) as well.
enum class TareNewBuffers { No, Yes };

inline TareNewBuffers StringStorage_TareMode(bool tare_flag) {
    return tare_flag ? TareNewBuffers::Yes : TareNewBuffers::No;
}

// Grows a buffer so that it holds at least n units plus the margin of 16, in
// steps of the text length (at least 32, at most 1,048,576). The old contents up
// to their terminator (and at least keep units) move to the new block. Raises
// deruError 12 when the capacity cannot be represented or allocated; the buffer
// then stays as it was.
template <typename Unit>
void StringStorage_Grow(Unit*& buffer, unsigned int& capacity, std::uint64_t n,
                        unsigned int text_length, unsigned int keep, TareNewBuffers tare);

// Writes the decimal text of the number ("%ld") or the pointer ("0x%08lX", the
// value taken at its full 64-bit width) as UTF-16 units into a 32-unit buffer.
void StringStorage_NumberText(long number, unsigned short (&units)[32]);
void StringStorage_PointerText(const void* pointer, unsigned short (&units)[32]);
