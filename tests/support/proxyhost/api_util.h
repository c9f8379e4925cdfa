#pragma once
// Small helpers of the plug-in host: MD4 (RFC 1320) for URL_MD4, Base64
// for Basic credentials, a plain GET for asynchronous requests, and the toy
// cache behind the cache-control slots.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorvane_records.h"

namespace proxyhost {

struct Md4 {
    uint32_t state[4];
    uint64_t length;
    unsigned char buffer[64];
};
void Md4_init(Md4 *md4);
void Md4_update(Md4 *md4, const unsigned char *data, size_t length);
void Md4_final(Md4 *md4, unsigned char digest[16]);

std::string Base64_decode(const std::string &text);
// GETs an http URL; the status code, or 0 when there was no answer.
long HostFetchStatus(const std::string &url);
void FillCacheSlots(HTAPIcallbacks table);

}  // namespace proxyhost
