// Expressing a URL relative to a base URL.

#include <cstring>

#include "library/core/errors.h"
#include "library/core/source_ids.h"
#include "library/memory/mem_pool.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

// Finds the common start of two URLs and drops what the base can supply. Without a shared ":" the
// URL is copied whole. With more than two shared slashes the result is a path that climbs out of
// the base's deeper levels with "../"; otherwise it is the text after the last shared ":".
extern "C" char *HTRelative(const char *url, const char *base, HTThdGlobals *record) {
    if (url == nullptr) url = "";
    if (base == nullptr) base = "";
    int slashes = 0;
    const char *after_colon = nullptr;
    const char *last_slash = nullptr;
    size_t i = 0;
    for (; url[i] != '\0' && url[i] == base[i]; ++i) {
        if (url[i] == '/') {
            ++slashes;
            last_slash = url + i;
        }
        if (url[i] == ':') after_colon = url + i + 1;
    }
    char *result = nullptr;
    if (after_colon == nullptr) {
        result = HTMemPoolStrdup(url, record);
    } else if (slashes > 2 && last_slash != nullptr) {
        int levels = 0;
        for (const char *p = base + (last_slash - url) + 1; *p != '\0' && *p != '#'; ++p)
            if (*p == '/') ++levels;
        const char *tail = last_slash + 1;
        const size_t size = static_cast<size_t>(levels) * 3 + std::strlen(tail) + 1;
        result = static_cast<char *>(HTMemPoolAlloc(size, record));
        char *out = result;
        for (int level = 0; level < levels; ++level, out += 3) std::memcpy(out, "../", 3);
        std::strcpy(out, tail);
    } else {
        result = HTMemPoolStrdup(after_colon, record);
    }
    HT_TRACE(HT_TRACE_url, "HTRelative.. `%s' expressed relative to `%s' is `%s'\n", url, base, result);
    return result;
}
