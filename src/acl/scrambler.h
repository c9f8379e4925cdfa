#pragma once
// The password scrambler: stored passwords are kept as printable scrambled text
// (">1", an alphabet selector, Base64 of a DES-enciphered carrier, "<") and read back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace acl {

enum CipherKind { kCipherXor = 1, kCipherDes40 = 7, kCipherDes = 11 };

// Base64 with a given 64-character alphabet ("=" filling as usual).
std::string binaryBlobToString(std::span<const std::uint8_t> bytes, const char* alphabet);
std::optional<std::vector<std::uint8_t>> stringToBinaryBlob(std::string_view text, const char* alphabet);
std::string binaryBlobToBase64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64ToBinaryBlob(std::string_view text);
// Keeps only the Base64 characters of a text.
std::string compactToOnlyBase64(std::string_view text);
// XOR with the key text, starting at its offset'th character.
void simpleCrypt(std::span<std::uint8_t> bytes, std::size_t offset = 0);

std::size_t scramble_carrier_size(std::size_t length);
int scramble_density(std::size_t carrier_size, std::size_t length);

std::optional<std::string> scramble_bytes(std::span<const std::uint8_t> bytes);
// Clear text (not framed by ">" and "<") comes back unchanged.
std::optional<std::vector<std::uint8_t>> unscramble_text(std::string_view text);
char* copy_out_text(const std::string& text);

}  // namespace acl

extern "C" {
// The C interface shared by every program that keeps scrambled passwords.
int paccry_utils_encode_buffer(const char* text, char** result);
int paccry_utils_decode_buffer(char** result, const char* text);
int paccry_utils_encode(const unsigned char* bytes, size_t length, char** result);
int paccry_utils_encode_binary(const unsigned char* bytes, size_t length, char** result);
int paccry_utils_decode_binary(const char* text, unsigned char** bytes, size_t* length);
int paccry_noencode_decode_binary(const char* text, unsigned char** bytes, size_t* length);
size_t paccry_utils_getEncodedSize(size_t length);
void paccry_utils_encode_buffer_free(char* buffer);
void paccry_utils_decode_buffer_free(char* buffer);
void paccry_utils_encode_binary_free(char* buffer);
void paccry_utils_decode_binary_free(unsigned char* buffer, size_t length);
}
