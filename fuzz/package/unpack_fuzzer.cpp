// Packed data as it would stand after unscrambling: the fuzzer's bytes are
// scrambled first so that they reach the header and stream checks.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/platform/encoders/compress.h"
#include "admin/platform/encoders/encrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::vector<unsigned char> input(bytes, bytes + size);
    Encrypt_Generic(input.data(), input.size());
    unsigned char* data = nullptr;
    unsigned long length = 0;
    if (!Compress_UnPack(input.data(), input.size(), &data, &length)) return 0;
    // Whatever unpacks must pack and unpack to the same bytes again.
    unsigned char* packed = nullptr;
    unsigned long packed_length = 0;
    if (!Compress_Pack(data, length, &packed, &packed_length)) std::abort();
    unsigned char* again = nullptr;
    unsigned long again_length = 0;
    if (!Compress_UnPack(packed, packed_length, &again, &again_length)) std::abort();
    if (again_length != length || std::memcmp(again, data, length) != 0) std::abort();
    std::free(again);
    std::free(packed);
    std::free(data);
    return 0;
}
