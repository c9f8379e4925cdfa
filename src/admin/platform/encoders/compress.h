#pragma once
// The packed data format "ADCMPv1.0": a static Huffman code of the bytes with
// a 28-byte header and a symbol table, all numbers big-endian, the whole
// result scrambled with the generic key (encrypt.h).
//
// Buffers handed out belong to the caller (free() or LibEncode_ReleaseBuffer).
// Out-parameters are written only on success.

// Packs length bytes (0 is allowed) into a new buffer. Fails when an
// out-parameter is NULL, data is NULL with a non-zero length, or the length
// does not fit the format's 32-bit length field.
[[nodiscard]] bool Compress_Pack(const unsigned char* data, unsigned long length, unsigned char** packed,
                                 unsigned long* packed_length);

// Unpacks into a new buffer. The input is unscrambled in place, also when
// unpacking fails. Input whose header, symbol table or bit stream do not fit
// the input, or whose counts could not have produced the claimed length, is
// refused before any output is allocated.
[[nodiscard]] bool Compress_UnPack(unsigned char* packed, unsigned long packed_length, unsigned char** data,
                                   unsigned long* length);

// Whether the buffer starts with the scrambled magic; the input is not changed.
[[nodiscard]] bool Compress_IsValidCompression(const unsigned char* packed, unsigned long packed_length);
