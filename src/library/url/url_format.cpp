// Rebuilding a URL from its parts and those of a base, and the pool-string
// entry points HTParse and HTParseWithLen.
//
// Two merges are mended against the rule as first written: the "/" that a
// relative path is merged after may be the base path's last character
// ("http://h/a/b/" + "c" gives "http://h/a/b/c"), and a base with a host but
// no path merges onto "/" ("http://h" + "x" gives "http://h/x").

#include <cstring>

#include "library/memory/mem_pool.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace {

// Puts a URL together from its own parts and, where it has none, those of a base; a relative path
// is merged with the base's path. HTParse measures its strings for HTParseWithLen, which copies
// both, splits the copies with HTParse_scan and calls format_parts; HTParse_format enters there
// with ready parts. Writer appends and stops one byte short of its end, so the text stays
// terminated. The parts are written in URL order while base parts are cleared as soon as the two
// URLs differ, so the order of steps decides what is inherited.
struct Writer {
    char *out;
    char *end;  // one past the last usable byte (the NUL's place included)
    void put(const char *text) {
        for (; *text != '\0' && out + 1 < end; ++text) *out++ = *text;
        *out = '\0';
    }
};

bool differ(const char *a, const char *b) { return std::strcmp(a, b) != 0; }

// Drops a default port from the host just written (from `host` to the end).
void drop_default_port(char *host, const char *scheme) {
    // User and password may hold a ":" of their own, so the search starts at the last "@": in
    // "u:p@h:80" it finds ":80".
    char *at = std::strrchr(host, '@');
    char *colon = std::strchr(at != nullptr ? at : host, ':');
    if (colon == nullptr || scheme == nullptr) return;
    // The rest of the host must equal the default port exactly, so ":8080" stays under http. Under
    // file, whatever follows the colon goes.
    if ((std::strcmp(scheme, "http") == 0 && std::strcmp(colon, ":80") == 0) ||
        (std::strcmp(scheme, "gopher") == 0 && std::strcmp(colon, ":70") == 0) || std::strcmp(scheme, "file") == 0)
        *colon = '\0';
}

// Cuts the written text after the last "/" or "\" before the first "?".
void cut_after_last_slash(char *start) {
    // A "/" in the query is not a path separator: "a/b?x/y" is cut to "a/".
    char *limit = std::strchr(start, '?');
    if (limit == nullptr) limit = start + std::strlen(start);
    for (char *p = limit; p-- > start;) {
        if (*p == '/' || *p == '\\') {
            p[1] = '\0';
            return;
        }
    }
}

void format_parts(HTURLParts *url, HTURLParts *base, char *destination, size_t capacity, int flags,
                  HTThdGlobals *record) {
    Writer writer{destination, destination + capacity};
    *destination = '\0';
    const bool punctuation = (flags & PARSE_PUNCTUATION) != 0;

    const char *scheme = url->scheme != nullptr ? url->scheme : base->scheme;
    if ((flags & PARSE_ACCESS) && scheme != nullptr) {
        writer.put(scheme);
        if (punctuation) writer.put(":");
    }
    // Must come before the host is written, or a URL of another scheme would inherit the base's
    // host. A URL without a scheme counts as having the same one.
    if (url->scheme != nullptr && base->scheme != nullptr && differ(url->scheme, base->scheme)) {
        base->host = base->absolute = base->relative = base->fragment = nullptr;
    }
    if ((flags & PARSE_HOST) && (url->host != nullptr || base->host != nullptr)) {
        if (punctuation) writer.put("//");
        char *written_host = writer.out;
        writer.put(url->host != nullptr ? url->host : base->host);
        drop_default_port(written_host, scheme);
        // Dropping the port may have shortened the text. Without this, later parts would land
        // behind the new NUL and be lost.
        writer.out = written_host + std::strlen(written_host);
    }
    // A path belongs to its host, so another host inherits none of it. base->host itself can stay,
    // because the URL's own host has already been written.
    if (url->host != nullptr && (base->host == nullptr || differ(url->host, base->host))) {
        base->absolute = base->relative = base->fragment = nullptr;
    }
    if (flags & PARSE_PATH) {
        const bool has_host = url->host != nullptr || base->host != nullptr;
        if (url->absolute != nullptr) {
            if (punctuation) writer.put("/");
            writer.put(url->absolute);
        } else if (base->absolute != nullptr || (url->relative != nullptr && has_host && base->relative == nullptr)) {
            char *path_start = writer.out;
            writer.put("/");
            if (base->absolute != nullptr) writer.put(base->absolute);
            if (url->relative != nullptr) {
                cut_after_last_slash(destination);
                writer.out = path_start + std::strlen(path_start);
                writer.put(url->relative);
                HTSimplify(destination, record);
                // Simplifying may have shortened the text, so the end is looked up again before
                // the fragment is added.
                writer.out = destination + std::strlen(destination);
            }
        } else if (url->relative != nullptr) {
            writer.put(url->relative);
        } else if (base->relative != nullptr) {
            writer.put(base->relative);
        } else if (!(flags & PARSE_NO_DEFAULT_PATH)) {
            writer.put("/");
        }
    }
    if ((flags & PARSE_ANCHOR) && (url->fragment != nullptr || base->fragment != nullptr)) {
        if (punctuation) writer.put("#");
        writer.put(url->fragment != nullptr ? url->fragment : base->fragment);
    }
}

}  // namespace

extern "C" {

void HTParse_format(HTURLParts *url, HTURLParts *base, char *destination, int flags, HTThdGlobals *record) {
    if (url == nullptr || base == nullptr || destination == nullptr) return;
    // No size is passed in, so the limit is set out of reach and room in the destination is the
    // caller's duty.
    format_parts(url, base, destination, static_cast<size_t>(-1) / 2, flags, record);
}

char *HTParseWithLen(const char *url, int url_length, const char *base, int base_length, int flags,
                     HTThdGlobals *record) {
    if (url == nullptr) url = "", url_length = 0;
    if (base == nullptr) base = "", base_length = 0;
    if (url_length < 0) url_length = 0;
    if (base_length < 0) base_length = 0;
    // The spare bytes cover what is added to the parts: ":", "//", "/", "#" and the NUL take 1 + 2
    // + 1 + 1 + 1 = 6 of the 10.
    const size_t capacity = static_cast<size_t>(url_length) + static_cast<size_t>(base_length) + 10;
    auto *result = static_cast<char *>(HTMemPoolAlloc(capacity, record));
    // The scan writes NULs into its text and leaves the parts pointing into it, so it works on
    // copies, which must last until format_parts is done.
    char *url_copy = HTMemPoolStrdup_len(url, static_cast<size_t>(url_length), record);
    char *base_copy = HTMemPoolStrdup_len(base, static_cast<size_t>(base_length), record);
    url_copy[url_length] = '\0';
    base_copy[base_length] = '\0';
    HT_TRACE(HT_TRACE_url, "HTParse..... \"%s\" relative to \"%s\".\n", url_copy, base_copy);
    HTURLParts url_parts;
    HTURLParts base_parts;
    HTParse_scan(url_copy, &url_parts, url_length);
    HTParse_scan(base_copy, &base_parts, base_length);
    format_parts(&url_parts, &base_parts, result, capacity, flags, record);
    return result;
}

char *HTParse(const char *url, const char *base, int flags, HTThdGlobals *record) {
    return HTParseWithLen(url, url != nullptr ? static_cast<int>(std::strlen(url)) : 0, base,
                          base != nullptr ? static_cast<int>(std::strlen(base)) : 0, flags, record);
}

}  // extern "C"
