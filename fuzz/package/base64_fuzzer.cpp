// Base64 decoding of arbitrary text in both widths, and encode/decode round
// trips of arbitrary bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/platform/encoders/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    unsigned char* data = nullptr;
    unsigned long length = 0;
    if (Base64_Decode(bytes, size, &data, &length)) std::free(data);
    if (Base64_DecodeIgnoreWS(bytes, size, &data, &length)) std::free(data);
    std::vector<std::uint16_t> units(size / 2);
    if (!units.empty()) std::memcpy(units.data(), bytes, units.size() * 2);
    if (Base64_DecodeIgnoreWS(units.data(), units.size(), &data, &length)) std::free(data);

    unsigned char* text = nullptr;
    unsigned long text_length = 0;
    if (!Base64_Encode(bytes, size, &text, &text_length)) return 0;
    if (!Base64_Decode(text, text_length, &data, &length)) std::abort();
    if (length != size || std::memcmp(data, bytes, size) != 0) std::abort();
    std::free(data);
    std::free(text);
    return 0;
}
