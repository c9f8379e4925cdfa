#pragma once
// MD5 digests (RFC 1321), called keys here, of buffers and files, and their
// text form: 32 upper-case hexadecimal digits, first byte first, plus a NUL.

#include <cstdint>

constexpr unsigned MD5_KEY_SIZE = 16;
constexpr unsigned MD5_KEY_TEXT_SIZE = 33;

// The running state of one digest: message length in bits (low, high word),
// the four chaining values and the pending block.
struct md5_state_s {
    std::uint32_t count[2];
    std::uint32_t abcd[4];
    unsigned char buf[64];
};

void md5_init(md5_state_s* state);
void md5_append(md5_state_s* state, const unsigned char* data, int length);
void md5_finish(md5_state_s* state, unsigned char digest[MD5_KEY_SIZE]);
// The block transform over one 64-byte block.
void md5_process(md5_state_s* state, const unsigned char* block);

// Digest of a buffer; always true.
bool MD5_CreateKey(const unsigned char* data, unsigned long length, unsigned char* key);
// Digest of the whole file named by an 8-bit path; false when it cannot be
// opened or read.
[[nodiscard]] bool MD5_CreateKey(const unsigned char* path, unsigned char* key);
// The same for a UTF-16 path, converted to 8 bits through the default locale.
[[nodiscard]] bool MD5_CreateKey(const std::uint16_t* path, unsigned char* key);

bool MD5_AreKeysEqual(const unsigned char* key, const unsigned char* other);
void MD5_CopyKey(unsigned char* target, const unsigned char* source);

void MD5_KeyToString(const unsigned char* key, unsigned char* text);
void MD5_KeyToString(const unsigned char* key, std::uint16_t* text);

// Reads 16 hexadecimal pairs (either case). The key starts as 16 zero bytes;
// a pair that is not hexadecimal, or is cut short by the end of the text,
// leaves its byte 0 and ends the reading.
void MD5_StringToKey(const unsigned char* text, unsigned char* key);
void MD5_StringToKey(const std::uint16_t* text, unsigned char* key);
