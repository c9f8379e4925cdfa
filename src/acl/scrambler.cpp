/*
 * Hides bytes in printable text and gets them back, with a C interface on top. scramble_bytes
 * spreads the data bits over random carrier bytes and enciphers them with DES, then enciphers a
 * small control block that says how this was done. Both are joined with a header that holds the
 * length, and written in a randomly picked 64-character alphabet between ">" and "<".
 * unscramble_text goes the same way backwards and also reads simpler forms. Keys come from tables
 * and a row number carried in the block, so writer and reader must share the same tables. The C
 * functions hand out malloc'ed buffers that go back through the matching free functions.
 */
#include "acl/scrambler.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "acl/des.h"
#include "acl/scrambler_tables.h"

namespace acl {
namespace {

namespace t = scrambler_tables;

constexpr const char* kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kHeaderSize = 24;
// A block consists of 47 carrier bytes, 16 header bytes, 8 control bytes and the rest of the
// carrier. Writer and reader both build on these sizes, so changing one makes existing texts
// unreadable.
constexpr std::size_t kCarrierHead = 47;  // enciphered carrier bytes before the header
constexpr std::size_t kStoredHeader = 16;
constexpr std::size_t kControlSize = 8;
constexpr std::uint8_t kClearRow = 0xff;  // the row written as -1

// Overwrites a buffer with zeros when it goes, so no clear bits outlive their use.
struct WipedBytes {
    std::vector<std::uint8_t> bytes;
    explicit WipedBytes(std::size_t size = 0) : bytes(size) {}
    ~WipedBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

void random_nonzero(std::span<std::uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        for (auto& b : out) b = static_cast<std::uint8_t>(std::rand());
    for (auto& b : out)
        if (b == 0) b = 0x5a;
}

unsigned random_below(unsigned limit) {
    std::uint32_t value = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    return value % limit;
}

// Puts the low bits of value into the set positions of mask, lowest first.
std::uint8_t deposit(std::uint8_t target, std::uint8_t mask, unsigned value) {
    // Mask 0x28 with value 2 clears bit 3 and sets bit 5, and the other six bits stay as they
    // were.
    for (int bit = 0; bit < 8; ++bit) {
        if (!(mask & (1u << bit))) continue;
        target = static_cast<std::uint8_t>((target & ~(1u << bit)) | ((value & 1u) << bit));
        value >>= 1;
    }
    return target;
}

// Reverse of deposit: source 0x20 under mask 0x28 gives 2 again, whatever the bits outside the
// mask hold.
unsigned gather(std::uint8_t source, std::uint8_t mask) {
    unsigned value = 0;
    int position = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(mask & (1u << bit))) continue;
        value |= ((source >> bit) & 1u) << position++;
    }
    return value;
}

const std::uint8_t* mask_cycle(int density) {
    if (density == 1) return t::kOneBitMasks;
    if (density == 2) return t::kTwoBitMasks;
    return t::kFourBitMasks;
}

// Walks a mask cycle, starting again after its closing 0.
class MaskWalk {
public:
    // Writer and reader both start at 0; a different start would select other bits and garble the
    // data. The first mask of a cycle must not be 0.
    MaskWalk(const std::uint8_t* cycle, int start) : cycle_(cycle), index_(start) {}
    std::uint8_t next() {
        if (cycle_[index_] == 0) index_ = 0;
        return cycle_[index_++];
    }

private:
    const std::uint8_t* cycle_;
    int index_;
};

// Turns a row that ran off the table back inwards, with the edge row counted again: -1 gives 0, -2
// gives 1, and in a table of 10 rows 10 gives 9. One reflection is enough as long as no step is
// longer than the table.
int reflect_row(int row) {
    if (row < 0) return -row - 1;
    if (row > t::kDesKeyRowCount - 1) return 2 * t::kDesKeyRowCount - 1 - row;
    return row;
}

// Takes one byte from each of eight visited rows, with the column running from 7 down to 0. The
// starting row fixes the whole key, so a block has to carry just that number. No step follows the
// last byte, so seven steps are used.
void build_key(int row, std::uint8_t key[8]) {
    for (int i = 0; i < 8; ++i) {
        key[i] = t::kDesKeyRows[row][7 - i];
        if (i < 7) row = reflect_row(row + t::kKeyWalkSteps[i]);
    }
}

// Enciphers in place (size a multiple of 8); returns the key row used.
std::uint8_t encipher(std::span<std::uint8_t> bytes) {
    const int row = static_cast<int>(random_below(t::kDesKeyRowCount));
    std::uint8_t key[8];
    build_key(row, key);
    const DesKeySchedule schedule = deskey(key, DesDirection::Encrypt);
    OPENSSL_cleanse(key, sizeof key);
    // Each group of eight bytes is enciphered by itself, without chaining. Bytes left over at the
    // end would stay clear, so the carrier size must remain a multiple of 8.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) des(schedule, bytes.data() + i);
    return static_cast<std::uint8_t>(row);
}

// kClearRow takes precedence over the kind, and the XOR kind ignores the row. Both values come
// from the text being read, so they are checked before the row indexes the key table.
// scramble_bytes writes kCipherDes for both parts; the other kinds are handled for reading.
bool decipher(std::span<std::uint8_t> bytes, int kind, std::uint8_t row) {
    if (row == kClearRow) return true;
    if (kind == kCipherXor) {
        simpleCrypt(bytes);
        return true;
    }
    if ((kind != kCipherDes && kind != kCipherDes40) || row >= t::kDesKeyRowCount) return false;
    std::uint8_t key[8];
    build_key(row, key);
    const DesKeySchedule schedule =
        kind == kCipherDes ? deskey(key, DesDirection::Decrypt) : deskey40(key, DesDirection::Decrypt);
    OPENSSL_cleanse(key, sizeof key);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) des(schedule, bytes.data() + i);
    return true;
}

const t::ScrambleAlphabet* find_alphabet(char selector) {
    for (const auto& alphabet : t::kAlphabets)
        if (alphabet.selector == selector) return &alphabet;
    return nullptr;
}

// Spreads 24 bits over header bytes 0 to 9: two pieces of four bits, then eight of two, lowest
// first. For 0x1234 the pieces are 4 and 3, then 2, 0, 1 and five zeros.
void scatter_length(std::uint8_t header[kHeaderSize], std::uint32_t length) {
    int index = 4;  // the fifth mask
    for (int i = 0; i < 2; ++i)
        header[i] = deposit(header[i], t::kFourBitMasks[index++], (length >> (4 * i)) & 0x0fu);
    for (int i = 0; i < 8; ++i)
        header[2 + i] = deposit(header[2 + i], t::kTwoBitMasks[index++], (length >> (8 + 2 * i)) & 0x03u);
}

// Must use the same masks in the same order as scatter_length, or the length comes out wrong.
std::uint32_t gather_length(const std::uint8_t* header) {
    int index = 4;
    std::uint32_t length = 0;
    for (int i = 0; i < 2; ++i) length |= gather(header[i], t::kFourBitMasks[index++]) << (4 * i);
    for (int i = 0; i < 8; ++i) length |= gather(header[2 + i], t::kTwoBitMasks[index++]) << (8 + 2 * i);
    return length;
}

// The order of the steps is forced: the header gives kind and row for the control block, and the
// deciphered control block gives kind, row and density for the carrier.
std::optional<std::vector<std::uint8_t>> unscramble_block(std::string_view body, const char* alphabet) {
    const auto decoded = stringToBinaryBlob(body, alphabet);
    if (!decoded) return std::nullopt;
    WipedBytes block;
    block.bytes = *decoded;
    // The smallest carrier has 96 bytes, so a block has at least 120, and the carrier must be made
    // of whole DES groups. This also keeps the fixed offsets used below inside the buffer.
    if (block.bytes.size() < kHeaderSize + 96 || (block.bytes.size() - kHeaderSize) % 8 != 0) return std::nullopt;
    const std::size_t carrier_size = block.bytes.size() - kHeaderSize;
    std::uint8_t* header = block.bytes.data() + kCarrierHead;
    std::uint8_t control[kControlSize];
    std::memcpy(control, block.bytes.data() + kCarrierHead + kStoredHeader, kControlSize);
    const int control_kind = static_cast<int>(gather(header[11], t::kControlKindMask));
    if (!decipher(control, control_kind, header[10])) return std::nullopt;
    // The marker tells whether the control block came out right; with a wrong key the row and
    // density read from it would be noise.
    if (gather(control[2], t::kMarkerMask) != t::kMarkerValue) return std::nullopt;
    const int carrier_kind = static_cast<int>(gather(control[0], t::kCarrierKindMask));
    const int density = control[3] & 0x3f;
    if (density != 1 && density != 2 && density != 4) return std::nullopt;
    WipedBytes carrier(carrier_size);
    std::memcpy(carrier.bytes.data(), block.bytes.data(), kCarrierHead);
    std::memcpy(carrier.bytes.data() + kCarrierHead, block.bytes.data() + kCarrierHead + kStoredHeader + kControlSize,
                carrier_size - kCarrierHead);
    if (!decipher(carrier.bytes, carrier_kind, control[1])) return std::nullopt;
    const std::uint32_t length = gather_length(header);
    const std::size_t carrier_per_byte = static_cast<std::size_t>(8 / density);
    // The length comes from the text, so it is held against the carrier before it sizes the buffer
    // and drives the loop. At density 2 a data byte takes 4 carrier bytes, so 96 of them hold at
    // most 24.
    if (length * carrier_per_byte > carrier_size) return std::nullopt;
    std::vector<std::uint8_t> data(length);
    MaskWalk masks(mask_cycle(density), 0);
    std::size_t position = 0;
    for (auto& byte : data) {
        unsigned value = 0;
        for (std::size_t k = 0; k < carrier_per_byte; ++k)
            value |= gather(carrier.bytes[position++], masks.next()) << (k * static_cast<unsigned>(density));
        byte = static_cast<std::uint8_t>(value);
    }
    OPENSSL_cleanse(control, sizeof control);
    return data;
}

}  // namespace

// A malloc'ed copy for the C interface.
char* copy_out_text(const std::string& text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Base64 grouping with a free choice of the 64 characters. The single byte 0x41 becomes 0x410000,
// which gives the indexes 16 and 16 and two pads, "QQ==" in the standard alphabet.
std::string binaryBlobToString(std::span<const std::uint8_t> bytes, const char* alphabet) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned triple = (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        out += alphabet[(triple >> 18) & 63];
        out += alphabet[(triple >> 12) & 63];
        out += left > 1 ? alphabet[(triple >> 6) & 63] : '=';
        out += left > 2 ? alphabet[triple & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> stringToBinaryBlob(std::string_view text, const char* alphabet) {
    if (text.size() % 4 != 0) return std::nullopt;
    int values[256];
    for (int& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned triple = 0;
        int filled = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding is accepted in the last two places of the last group. The shift still
            // happens, so that the bytes stand at the same positions as in a full group.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                triple <<= 6;
                continue;
            }
            const int value = values[static_cast<unsigned char>(c)];
            // The second test catches a character after padding: in "QQ=A" the "A" stands at k 3
            // while filled is still 2.
            if (value < 0 || filled != k) return std::nullopt;
            triple = (triple << 6) | static_cast<unsigned>(value);
            ++filled;
        }
        if (filled < 2) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(triple >> 16));
        if (filled > 2) out.push_back(static_cast<std::uint8_t>(triple >> 8));
        if (filled > 3) out.push_back(static_cast<std::uint8_t>(triple));
    }
    return out;
}

std::string binaryBlobToBase64(std::span<const std::uint8_t> bytes) { return binaryBlobToString(bytes, kStandardAlphabet); }
std::optional<std::vector<std::uint8_t>> base64ToBinaryBlob(std::string_view text) {
    return stringToBinaryBlob(text, kStandardAlphabet);
}

// Drops line breaks, blanks and the like, which stringToBinaryBlob would refuse. The "=" is not
// part of the alphabet, so it needs its own test.
std::string compactToOnlyBase64(std::string_view text) {
    std::string out;
    for (char c : text)
        if (std::strchr(kStandardAlphabet, c) != nullptr || c == '=') out += c;
    return out;
}

// XOR with a repeating key text, so a second run with the same offset restores the bytes. The
// offset sets where in the key text the run begins.
void simpleCrypt(std::span<std::uint8_t> bytes, std::size_t offset) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] ^= static_cast<std::uint8_t>(t::kXorKeyText[(offset + i) % t::kXorKeyLength]);
}

// At four bits per carrier byte a data byte needs two of them, hence the doubling. Sizes rise from
// 96 in steps of 32: 50 data bytes need 100 and get 128.
std::size_t scramble_carrier_size(std::size_t length) {
    const std::size_t twice = 2 * length;
    if (twice <= 94 || twice == 96) return 96;
    std::size_t size = 96;
    while (size < twice) size += 32;
    return size;
}

// Picks the thinnest spread that fits. In 96 carrier bytes, up to 12 data bytes go at one bit
// each, up to 24 at two bits and up to 48 at four.
int scramble_density(std::size_t carrier_size, std::size_t length) {
    if (carrier_size >= 8 * length) return 1;
    if (carrier_size >= 4 * length) return 2;
    return 4;
}

std::optional<std::string> scramble_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 0xffffff) return std::nullopt;  // the length travels in 24 bits
    const t::ScrambleAlphabet& alphabet = t::kAlphabets[random_below(t::kAlphabetCount)];
    std::uint8_t header[kHeaderSize];
    random_nonzero(header);
    const std::size_t carrier_size = scramble_carrier_size(bytes.size());
    WipedBytes carrier(carrier_size);
    // Bits that no mask selects, and carrier bytes beyond the data, keep these random values.
    random_nonzero(carrier.bytes);
    const int density = scramble_density(carrier_size, bytes.size());
    MaskWalk masks(mask_cycle(density), 0);
    std::size_t position = 0;
    for (std::uint8_t byte : bytes)
        for (int k = 0; k < 8 / density; ++k) {
            carrier.bytes[position] = deposit(carrier.bytes[position], masks.next(),
                                              (byte >> (k * density)) & ((1u << density) - 1));
            ++position;
        }
    std::uint8_t control[kControlSize];
    random_nonzero(control);
    control[0] = deposit(control[0], t::kCarrierKindMask, kCipherDes);
    control[2] = deposit(control[2], t::kMarkerMask, t::kMarkerValue);
    control[3] = static_cast<std::uint8_t>((control[3] & 0xc0) | density);
    // The carrier is enciphered first, because its key row must be in the control block before
    // that block is enciphered in turn. The control block's own row then goes into the header,
    // which stays readable.
    control[1] = encipher(carrier.bytes);
    std::memcpy(header + 16, control, kControlSize);
    header[10] = encipher(control);
    header[11] = deposit(header[11], t::kControlKindMask, kCipherDes);
    scatter_length(header, static_cast<std::uint32_t>(bytes.size()));

    WipedBytes block(carrier_size + kHeaderSize);
    std::memcpy(block.bytes.data(), carrier.bytes.data(), kCarrierHead);
    std::memcpy(block.bytes.data() + kCarrierHead, header, kStoredHeader);
    std::memcpy(block.bytes.data() + kCarrierHead + kStoredHeader, control, kControlSize);
    std::memcpy(block.bytes.data() + kCarrierHead + kStoredHeader + kControlSize, carrier.bytes.data() + kCarrierHead,
                carrier_size - kCarrierHead);
    OPENSSL_cleanse(header, sizeof header);
    OPENSSL_cleanse(control, sizeof control);
    return std::string(">1") + alphabet.selector + binaryBlobToString(block.bytes, alphabet.characters) + "<";
}

// Text without the enclosing ">" and "<" is returned unchanged as bytes. The character after ">"
// picks the form: "0" is Base64 under the XOR key from offset 4, "1" is the scrambled block, and
// anything else is plain Base64. The third character matters for form "1", where it selects the
// alphabet.
std::optional<std::vector<std::uint8_t>> unscramble_text(std::string_view text) {
    if (text.size() < 2 || text.front() != '>' || text.back() != '<')
        return std::vector<std::uint8_t>(text.begin(), text.end());
    if (text.size() < 4) return std::nullopt;
    const std::string_view body = text.substr(3, text.size() - 4);
    if (text[1] == '0') {
        auto bytes = base64ToBinaryBlob(body);
        if (bytes) simpleCrypt(*bytes, 4);
        return bytes;
    }
    if (text[1] == '1') {
        const t::ScrambleAlphabet* alphabet = find_alphabet(text[2]);
        if (alphabet == nullptr) return std::nullopt;
        return unscramble_block(body, alphabet->characters);
    }
    return base64ToBinaryBlob(body);
}

}  // namespace acl

extern "C" {

// A failure gives 56 and leaves the result null. Exceptions are caught because they must not pass
// into a C caller.
int paccry_utils_encode(const unsigned char* bytes, size_t length, char** result) {
    if (result == nullptr) return 56;
    *result = nullptr;
    try {
        const auto text = acl::scramble_bytes({bytes, length});
        if (!text) return 56;
        *result = acl::copy_out_text(*text);
        return *result != nullptr ? 0 : 56;
    } catch (...) {
        return 56;
    }
}

int paccry_utils_encode_binary(const unsigned char* bytes, size_t length, char** result) {
    return paccry_utils_encode(bytes, length, result);
}

int paccry_utils_encode_buffer(const char* text, char** result) {
    if (text == nullptr) return 56;
    // The NUL is scrambled with the text, so an empty string still carries one byte;
    // paccry_utils_decode_binary reports empty data as a failure.
    return paccry_utils_encode(reinterpret_cast<const unsigned char*>(text), std::strlen(text) + 1, result);
}

// On success the caller owns the buffer and needs the returned length again to release it. On
// failure the pointer is null and the length 0, provided that all three arguments were given.
int paccry_utils_decode_binary(const char* text, unsigned char** bytes, size_t* length) {
    if (text == nullptr || bytes == nullptr || length == nullptr) return 56;
    *bytes = nullptr;
    *length = 0;
    try {
        const auto data = acl::unscramble_text(text);
        if (!data || data->empty()) return 56;
        *bytes = static_cast<unsigned char*>(std::malloc(data->size()));
        if (*bytes == nullptr) return 56;
        std::memcpy(*bytes, data->data(), data->size());
        *length = data->size();
        return 0;
    } catch (...) {
        return 56;
    }
}

int paccry_utils_decode_buffer(char** result, const char* text) {
    if (result == nullptr) return 56;
    *result = nullptr;
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (paccry_utils_decode_binary(text, &bytes, &length) != 0) return 56;
    auto* out = static_cast<char*>(std::malloc(length + 1));
    if (out == nullptr) {
        paccry_utils_decode_binary_free(bytes, length);
        return 56;
    }
    std::memcpy(out, bytes, length);
    out[length] = '\0';  // a text scrambled with its NUL keeps it; one without gets it here
    // The first buffer holds the same clear text as the copy, so it is wiped as well as freed.
    paccry_utils_decode_binary_free(bytes, length);
    *result = out;
    return 0;
}

// Undoes the Base64 of a wrapped text whatever its form character says, with no XOR and no
// unscrambling. Unlike paccry_utils_decode_binary it accepts empty data: the extra byte in the
// allocation gives that a real buffer too. The extra byte is not set, so the result is not a
// terminated string.
int paccry_noencode_decode_binary(const char* text, unsigned char** bytes, size_t* length) {
    if (text == nullptr || bytes == nullptr || length == nullptr) return 56;
    std::string_view view(text);
    std::vector<std::uint8_t> data(view.begin(), view.end());
    if (view.size() >= 4 && view.front() == '>' && view.back() == '<') {
        const auto decoded = acl::base64ToBinaryBlob(view.substr(3, view.size() - 4));
        if (!decoded) return 56;
        data = *decoded;
    }
    *bytes = static_cast<unsigned char*>(std::malloc(data.size() + 1));
    if (*bytes == nullptr) return 56;
    std::memcpy(*bytes, data.data(), data.size());
    *length = data.size();
    return 0;
}

// Adds the 24 header and control bytes, rounds up to whole Base64 groups and counts ">", form,
// selector, "<" and the NUL. For 10 bytes that is 96 + 24 = 120, then 160 + 5 = 165.
size_t paccry_utils_getEncodedSize(size_t length) {
    const size_t block = acl::scramble_carrier_size(length) + 24;
    return 4 * ((block + 2) / 3) + 5;
}

// Wipes up to the first NUL, so the buffer must hold a terminated string.
void paccry_utils_encode_buffer_free(char* buffer) {
    if (buffer == nullptr) return;
    OPENSSL_cleanse(buffer, std::strlen(buffer));
    std::free(buffer);
}
void paccry_utils_decode_buffer_free(char* buffer) { paccry_utils_encode_buffer_free(buffer); }
void paccry_utils_encode_binary_free(char* buffer) { paccry_utils_encode_buffer_free(buffer); }
// Takes the length because binary data may contain zero bytes, at which strlen would stop.
void paccry_utils_decode_binary_free(unsigned char* buffer, size_t length) {
    if (buffer == nullptr) return;
    OPENSSL_cleanse(buffer, length);
    std::free(buffer);
}

}  // extern "C"
