/*
 * Gives strings larger buffers and turns numbers and pointers into short 16-bit texts. Growth
 * works on the caller's own buffer pointer and capacity, which change only after the new block is
 * filled. The number helpers format into a local char array and widen it unit by unit.
 */
#include "runtime/text/sstring_storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/core/deru_error.h"
#include "runtime/text/string_buffer.h"

namespace {

constexpr std::uint64_t kMargin = 16;
constexpr std::uint64_t kMinimumStep = 32;
constexpr std::uint64_t kMaximumStep = 1048576;

// Returns the capacity itself when no terminator is found, so an unterminated buffer is copied
// whole and not read past its end.
template <typename Unit>
unsigned int terminator_index(const Unit* buffer, unsigned int capacity) {
    for (unsigned int i = 0; i < capacity; ++i)
        if (buffer[i] == 0) return i;
    return capacity;
}

void widen_ascii(const char* text, unsigned short (&units)[32]) {
    unsigned int i = 0;
    // The cast to unsigned char keeps bytes above 127 from being sign-extended; index 31 stays
    // free for the terminator.
    for (; text[i] != '\0' && i < 31; ++i) units[i] = static_cast<unsigned char>(text[i]);
    units[i] = 0;
}

}  // namespace

template <typename Unit>
void StringStorage_Grow(Unit*& buffer, unsigned int& capacity, std::uint64_t n,
                        unsigned int text_length, unsigned int keep, TareNewBuffers tare) {
    const std::uint64_t wanted = n + kMargin;
    if (capacity >= wanted) return;
    const std::uint64_t step = std::clamp<std::uint64_t>(text_length, kMinimumStep, kMaximumStep);
    // Rounds up to a whole number of steps: n = 20 with a text of 5 gives wanted 36, step 32 and a
    // capacity of 64.
    const std::uint64_t new_capacity = (wanted + step - 1) / step * step;
    if (new_capacity > UINT32_MAX) deruError_Raise(ENOMEM);

    auto* fresh = static_cast<Unit*>(StringBuffer_Allocate(new_capacity * sizeof(Unit)));
    if (fresh == nullptr) deruError_Raise(ENOMEM);

    unsigned int copied = 0;
    if (buffer != nullptr) {
        // A terminator at `keep` ends the copy there whatever lies before it: no scan.
        if (keep < capacity && buffer[keep] == 0)
            copied = keep;
        else
            copied = std::max(terminator_index(buffer, capacity), std::min(keep, capacity));
        std::memcpy(fresh, buffer, std::size_t{copied} * sizeof(Unit));
    }
    // In range even when the old block was full: copied is at most the old capacity, which is
    // below the new one.
    fresh[copied] = 0;
    StringBuffer_Release(buffer);
    buffer = fresh;
    capacity = static_cast<unsigned int>(new_capacity);
    // Told once the string holds the block, so that a service that throws leaves
    // the string whole.
    if (tare == TareNewBuffers::Yes) StringBuffer_Tare(fresh);
}

// The template body is visible only here, so other sources can link against just these two unit
// types.
template void StringStorage_Grow<unsigned short>(unsigned short*&, unsigned int&, std::uint64_t,
                                                 unsigned int, unsigned int, TareNewBuffers);
template void StringStorage_Grow<char>(char*&, unsigned int&, std::uint64_t, unsigned int, unsigned int,
                                       TareNewBuffers);

void StringStorage_NumberText(long number, unsigned short (&units)[32]) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", number);
    widen_ascii(text, units);
}

void StringStorage_PointerText(const void* pointer, unsigned short (&units)[32]) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(pointer)));
    widen_ascii(text, units);
}
