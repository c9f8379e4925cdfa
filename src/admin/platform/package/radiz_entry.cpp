/*
 * Turns the stored text of one package entry back into its original bytes. setDirEntryFromMap
 * first fills a RadizEntryCoding from the entry's attributes, and DecodeStoredEntry then follows
 * that description step by step, passing one owned buffer from each step to the next. Format
 * failures come back as text in DecodedEntry::error and are not thrown, so a caller must look at
 * error before it uses the bytes.
 */
#include "admin/platform/package/radiz_entry.h"

#include <cstdint>

#include "admin/platform/encoders/base64.h"
#include "admin/platform/encoders/compress.h"
#include "admin/platform/encoders/encrypt.h"
#include "admin/platform/package/radiz_checksum.h"

namespace {

DecodedEntry Failure(const char* message) {
    DecodedEntry result;
    result.error = sstring(message);
    return result;
}

DecodedEntry Failure(const char* message, const sstring& detail) {
    DecodedEntry result;
    result.error = sstring(message) + detail;
    return result;
}

bool HasText(const sstring& text) { return text.getLength() > 0; }

bool IsBlank(unsigned short unit) { return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n'; }

// Leaves the target as it was when the attribute is missing or empty, so the defaults in
// RadizEntryCoding survive.
void CopyIfGiven(const RadizAttributeMap& attributes, const char* name, sstring& target) {
    const auto found = attributes.find(sstring(name));
    if (found != attributes.end() && HasText(found->second)) target = found->second;
}

}  // namespace

int ParseDeclaredSize(const sstring& text) {
    const unsigned short* units = text.toUnicode();
    const unsigned int length = text.getLength();
    unsigned int at = 0;
    while (at < length && IsBlank(units[at])) ++at;
    bool negative = false;
    if (at < length && (units[at] == '-' || units[at] == '+')) negative = units[at++] == '-';
    std::int64_t value = 0;
    for (; at < length && units[at] >= '0' && units[at] <= '9'; ++at) {
        // Clamping after each digit keeps the product well inside 64 bits, however many digits
        // follow. The clamp is 2147483648, one above the largest int, because "-2147483648" must
        // still come out exactly; without the minus sign the last line cuts it to 2147483647.
        value = std::min<std::int64_t>(value * 10 + (units[at] - '0'), std::int64_t{INT32_MAX} + 1);
    }
    if (negative) return static_cast<int>(-value);
    return static_cast<int>(std::min<std::int64_t>(value, INT32_MAX));
}

void setDirEntryFromMap(RadizEntryCoding& coding, const RadizAttributeMap& attributes) {
    const auto size = attributes.find(sstring("SIZE"));
    if (size != attributes.end() && HasText(size->second)) coding.size = ParseDeclaredSize(size->second);
    CopyIfGiven(attributes, "COMPRESSION", coding.compression);
    CopyIfGiven(attributes, "ENCRYPTION", coding.encryption);
    CopyIfGiven(attributes, "CSUM", coding.checksum);
}

DecodedEntry DecodeStoredEntry(const unsigned short* text, unsigned long length, const RadizEntryCoding& coding) {
    unsigned char* decoded = nullptr;
    unsigned long decoded_length = 0;
    if (!Base64_DecodeIgnoreWS(text, length, &decoded, &decoded_length)) {
        return Failure("Base64 decoding of data failed.");
    }
    // Both the Base64 decoder and the unpacker leave a zero byte after their
    // output, which keeps a decoded script usable as 8-bit text.
    MallocBytes bytes(decoded);

    if (coding.encryption == "G1") {
        Decrypt_Generic(bytes.get(), decoded_length);
    } else if (HasText(coding.encryption)) {
        return Failure("Unknown encryption type: ", coding.encryption);
    }

    if (coding.compression == "1.0") {
        unsigned char* unpacked = nullptr;
        unsigned long unpacked_length = 0;
        const bool ok = Compress_UnPack(bytes.get(), decoded_length, &unpacked, &unpacked_length);
        // Frees the packed buffer and takes ownership of the new one before ok is tested, so the
        // early return leaks neither.
        bytes.reset(unpacked);
        if (!ok) return Failure("Uncompression failed.");
        decoded_length = unpacked_length;
    } else if (HasText(coding.compression)) {
        return Failure("Unknown compression: ", coding.compression);
    }

    // Checksum and size both describe the final bytes, after unpacking, not the stored text.
    if (HasText(coding.checksum) && CSumBytes(bytes.get(), decoded_length) != coding.checksum) {
        return Failure("Checksum mismatch.");
    }
    // The sign is tested first because the cast would turn -1 into a huge unsigned length. An
    // entry that never got a SIZE still holds -1 and is refused here.
    if (coding.size < 0 || static_cast<unsigned long>(coding.size) != decoded_length) {
        return Failure("Size mismatch between RADIZ declaration and actual decoding");
    }
    DecodedEntry result;
    result.bytes = std::move(bytes);
    result.length = decoded_length;
    return result;
}
