// Base64 decoding of arbitrary text in both widths, and encode/decode round
// trips of arbitrary bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/platform/encoders/base64.h"

// Checks the decoders against each other and against the encoder, aborting on any mismatch. A
// successful call hands over a buffer that is released here with free; after a refusal nothing is
// freed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    unsigned char* data = nullptr;
    unsigned long length = 0;
    if (Base64_Decode(bytes, size, &data, &length)) std::free(data);
    // Skipping blanks must equal decoding the text with its blanks removed.
    std::vector<unsigned char> stripped;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n') stripped.push_back(bytes[i]);
    }
    unsigned char* expected = nullptr;
    unsigned long expected_length = 0;
    // The strict decoder on the stripped text sets the expected outcome, refusals included: "QU
    // I=" must fare exactly as "QUI=" does.
    const bool expected_ok = Base64_Decode(stripped.data(), stripped.size(), &expected, &expected_length);
    const bool ok = Base64_DecodeIgnoreWS(bytes, size, &data, &length);
    if (ok != expected_ok) std::abort();
    if (ok) {
        if (length != expected_length || std::memcmp(data, expected, length) != 0) std::abort();
        std::free(data);
        std::free(expected);
    }
    // An odd last byte is dropped, so 5 bytes make 2 units. Copying avoids reading 16-bit units
    // from an unaligned address.
    std::vector<std::uint16_t> units(size / 2);
    if (!units.empty()) std::memcpy(units.data(), bytes, units.size() * 2);
    if (Base64_DecodeIgnoreWS(units.data(), units.size(), &data, &length)) std::free(data);

    unsigned char* text = nullptr;
    unsigned long text_length = 0;
    if (!Base64_Encode(bytes, size, &text, &text_length)) return 0;
    // The encoder may refuse, but whatever it produces must decode to the original bytes.
    if (!Base64_Decode(text, text_length, &data, &length)) std::abort();
    if (length != size || std::memcmp(data, bytes, size) != 0) std::abort();
    std::free(data);
    std::free(text);
    return 0;
}
