/*
 * Keeps one atomic initialised flag and converts 16- and 32-bit numbers between host and
 * big-endian order. Both directions go through one template, since reversing the bytes twice
 * restores the value. The flag gates only the release of buffers; the conversions work without it.
 */
#include "admin/platform/encoders/libencode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> library_initialised{false};

std::uint32_t ReverseBytes(std::uint32_t value) { return __builtin_bswap32(value); }
std::uint16_t ReverseBytes(std::uint16_t value) { return __builtin_bswap16(value); }

template <typename Number>
void ToOtherOrder(Number* values, unsigned long count) {
    if (values == nullptr || count == 0 || IS_BIG_ENDIAN()) return;
    // On a little-endian host 0x01020304 becomes 0x04030201.
    for (unsigned long i = 0; i < count; ++i) values[i] = ReverseBytes(values[i]);
}

}  // namespace

// The exchange sets the flag and reads its old value in one step, so of several threads calling at
// once just one gets true.
bool LibEncode_Init() { return !library_initialised.exchange(true); }

void LibEncode_ShutDown() { library_initialised.store(false); }

void LibEncode_ReleaseBuffer(void* buffer) {
    if (buffer != nullptr && library_initialised.load()) std::free(buffer);
}

bool IS_BIG_ENDIAN() {
    // The two bytes differ, so the first one in memory tells the order: 0xFE on a little-endian
    // host, 0xFF on a big-endian one.
    static const std::uint16_t probe = 0xFFFE;
    unsigned char first_byte = 0;
    std::memcpy(&first_byte, &probe, 1);
    return first_byte == 0xFF;
}

void LibEncode_SDToSA(std::uint32_t* value) { ToOtherOrder(value, 1); }
void LibEncode_SDToSA(std::uint32_t* values, unsigned long count) { ToOtherOrder(values, count); }
void LibEncode_SDToSA(std::uint16_t* value) { ToOtherOrder(value, 1); }
void LibEncode_SDToSA(std::uint16_t* values, unsigned long count) { ToOtherOrder(values, count); }
void LibEncode_SAToSD(std::uint32_t* value) { ToOtherOrder(value, 1); }
void LibEncode_SAToSD(std::uint32_t* values, unsigned long count) { ToOtherOrder(values, count); }
void LibEncode_SAToSD(std::uint16_t* value) { ToOtherOrder(value, 1); }
void LibEncode_SAToSD(std::uint16_t* values, unsigned long count) { ToOtherOrder(values, count); }
