#include "runtime/streams/block_decoder.h"

#include <unicode/ucnv.h>

#include <algorithm>

BlockDecoder::BlockDecoder(const std::string& codeset) {
    if (codeset.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(codeset.c_str(), &status);
    if (U_FAILURE(status)) {
        if (converter != nullptr) ucnv_close(converter);
        return;
    }
    converter_ = converter;
}

BlockDecoder::~BlockDecoder() {
    if (converter_ != nullptr) ucnv_close(converter_);
}

BlockDecoder::Converted BlockDecoder::ConvertOnce(const unsigned char* bytes, unsigned int length,
                                                  unsigned short* out, unsigned int capacity,
                                                  bool flush, bool& overflow) {
    ucnv_resetToUnicode(converter_);
    UErrorCode status = U_ZERO_ERROR;
    UChar* target = reinterpret_cast<UChar*>(out);
    const char* source = reinterpret_cast<const char*>(bytes);
    ucnv_toUnicode(converter_, &target, reinterpret_cast<UChar*>(out) + capacity, &source,
                   source + length, nullptr, flush, &status);
    overflow = status == U_BUFFER_OVERFLOW_ERROR;
    const unsigned int units = static_cast<unsigned int>(target - reinterpret_cast<UChar*>(out));
    unsigned int consumed = static_cast<unsigned int>(source - reinterpret_cast<const char*>(bytes));
    if (!flush && !overflow) {
        // Bytes of a character cut by the block's end stay in the converter; they
        // belong to the next block.
        UErrorCode pending_status = U_ZERO_ERROR;
        const int32_t pending = ucnv_toUCountPending(converter_, &pending_status);
        if (U_SUCCESS(pending_status) && pending > 0)
            consumed -= std::min(consumed, static_cast<unsigned int>(pending));
    }
    ucnv_resetToUnicode(converter_);
    return {units, consumed};
}

BlockDecoder::Converted BlockDecoder::Convert(const unsigned char* bytes, unsigned int length,
                                              unsigned short* out, unsigned int capacity,
                                              bool last_block) {
    if (length == 0) {
        out[0] = 0;
        return {0, 0};
    }
    if (converter_ == nullptr) {
        const unsigned int count = std::min(length, capacity);
        for (unsigned int i = 0; i < count; ++i) out[i] = bytes[i];
        out[count] = 0;
        return {count, count};
    }
    bool flush = last_block;
    unsigned int take = length;
    for (;;) {
        bool overflow = false;
        Converted result = ConvertOnce(bytes, take, out, capacity, flush, overflow);
        if (overflow && take > 1) {
            // More units than the block holds: cover fewer bytes. Halving keeps the
            // boundary a function of the bytes alone.
            take /= 2;
            flush = false;
            continue;
        }
        if (result.bytes == 0) {
            // A block too short for even one whole character: take it as it is,
            // so the stream always moves on.
            result = ConvertOnce(bytes, take, out, capacity, true, overflow);
            if (result.bytes == 0) result.bytes = take;
        }
        out[result.units] = 0;
        return result;
    }
}
