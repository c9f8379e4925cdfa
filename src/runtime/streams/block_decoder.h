#pragma once
// Converts the 8-bit blocks of a text stream to UTF-16 through one ICU converter,
// opened once per stream when its code set is fixed.

#include <memory>
#include <string>

struct UConverter;

class BlockDecoder {
public:
    // An empty code set, or one ICU does not know, widens every byte to one unit,
    // as the library's conversions fall back to.
    explicit BlockDecoder(const std::string& codeset);
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    struct Converted {
        unsigned int units;  // UTF-16 units written
        unsigned int bytes;  // source bytes they came from
    };

    // Converts bytes[0, length) into out, which holds `capacity` units plus a
    // terminator. Unless `last_block`, a character cut by the end of the bytes is
    // left for the next block, so blocks always start at a character boundary;
    // at least one byte is always taken. Each call starts in the converter's
    // initial state, so the result depends only on the bytes given.
    Converted Convert(const unsigned char* bytes, unsigned int length, unsigned short* out,
                      unsigned int capacity, bool last_block);

    bool UsesConverter() const { return converter_ != nullptr; }

private:
    Converted ConvertOnce(const unsigned char* bytes, unsigned int length, unsigned short* out,
                          unsigned int capacity, bool flush, bool& overflow);

    UConverter* converter_ = nullptr;
};
