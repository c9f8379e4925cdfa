#pragma once
// Checksums of application packages: the MD5 key text of bytes and the header
// checksum over the header tag map.

#include <map>

#include "runtime/text/sstring.h"

using RadizHeaderMap = std::map<sstring, sstring>;

// MD5 of the bytes as 32 upper-case hexadecimal digits.
sstring CSumBytes(const unsigned char* bytes, unsigned long length);

// The header checksum: CSumBytes over "START:", each name immediately followed
// by its value in map order, then "::END::", as UTF-16 little-endian units
// without terminator.
sstring CSumMsstring(const RadizHeaderMap& header);

// The same text hashed as UTF-16 big-endian; not used to validate packages.
sstring CSumMsstringWithEndianSwap(const RadizHeaderMap& header);

unsigned short endianSwap16(unsigned short value);
unsigned int endianSwap32(unsigned int value);
