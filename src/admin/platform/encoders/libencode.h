#pragma once
// Library state, buffer release and byte order of the encoder library.
//
// Numbers in stored encoder data are big-endian. The conversions work in place
// and are their own inverse: a byte reversal on a little-endian host, nothing
// on a big-endian one.

#include <cstdint>

// Sets the process-wide initialised flag; false when it was already set.
bool LibEncode_Init();
// Clears the initialised flag.
void LibEncode_ShutDown();
// Frees a buffer handed out by the library, but only while the library is
// initialised; otherwise (or for NULL) it does nothing.
void LibEncode_ReleaseBuffer(void* buffer);

// True when the host stores the most significant byte first.
bool IS_BIG_ENDIAN();

// Host order to stored order. A NULL pointer or a count of 0 changes nothing.
// The 32-bit forms take std::uint32_t: on this x86-64 target unsigned long is
// 64 bits wide, while the stored numbers are 32 bits.
void LibEncode_SDToSA(std::uint32_t* value);
void LibEncode_SDToSA(std::uint32_t* values, unsigned long count);
void LibEncode_SDToSA(std::uint16_t* value);
void LibEncode_SDToSA(std::uint16_t* values, unsigned long count);

// Stored order to host order; the same operation as above.
void LibEncode_SAToSD(std::uint32_t* value);
void LibEncode_SAToSD(std::uint32_t* values, unsigned long count);
void LibEncode_SAToSD(std::uint16_t* value);
void LibEncode_SAToSD(std::uint16_t* values, unsigned long count);
