#pragma once
// How one entry of a package (its script or an embedded file) is stored, and
// the decoding of its stored text back into the original bytes.

#include <cstdlib>
#include <map>
#include <memory>

#include "runtime/core/c_free.h"
#include "runtime/text/sstring.h"

using MallocBytes = std::unique_ptr<unsigned char, CFree<std::free>>;

using RadizAttributeMap = std::map<sstring, sstring>;

// The four attributes that describe a stored entry. An empty kind or checksum
// means "not applied".
struct RadizEntryCoding {
    // A SIZE attribute that is present but empty sets nothing, so such an entry
    // keeps this value, which no decoding can match.
    int size = -1;
    sstring checksum;
    sstring compression;
    sstring encryption;
};

// SIZE as a signed 32-bit decimal: leading blanks and a sign allowed, reading
// stops at the first non-digit; values beyond the 32-bit range saturate.
int ParseDeclaredSize(const sstring& text);

// Copies SIZE, COMPRESSION, ENCRYPTION and CSUM where present and not empty.
void setDirEntryFromMap(RadizEntryCoding& coding, const RadizAttributeMap& attributes);

struct DecodedEntry {
    MallocBytes bytes;  // followed by one zero byte that length does not count
    unsigned long length = 0;
    sstring error;      // the package format's message; empty on success
};

// base64 (blanks ignored), then unscrambling, then unpacking, then the
// checksum and size checks, in that order; the first failure is reported.
DecodedEntry DecodeStoredEntry(const unsigned short* text, unsigned long length, const RadizEntryCoding& coding);
