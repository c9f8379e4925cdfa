// MD5 keys of files named by UTF-16 paths: the path goes to 8 bits through the
// default locale, as every other file name of the host does.

#include <cstdlib>
#include <memory>

#include "admin/platform/encoders/md5.h"
#include "runtime/text/unicode_conversion.h"

namespace {

constexpr unsigned kMaxPathCharacters = 4095;
// Room for the longest 8-bit form of every character the path may keep.
constexpr unsigned kNarrowBufferSize = 4 * kMaxPathCharacters + 1;

}  // namespace

bool MD5_CreateKey(const std::uint16_t* path, unsigned char* key) {
    if (path == nullptr || path[0] == 0 || key == nullptr) return false;
    std::unique_ptr<unsigned char, decltype(&std::free)> narrow(
        static_cast<unsigned char*>(std::calloc(kNarrowBufferSize, 1)), &std::free);
    if (!narrow) return false;
    // The conversion reads up to a terminator, so keep a bounded copy.
    unsigned short kept[kMaxPathCharacters + 1];
    unsigned length = 0;
    for (; length < kMaxPathCharacters && path[length] != 0; ++length) kept[length] = path[length];
    kept[length] = 0;
    if (!UnicodeToAnsi(narrow.get(), kept, kNarrowBufferSize, nullptr)) return false;
    return MD5_CreateKey(static_cast<const unsigned char*>(narrow.get()), key);
}
