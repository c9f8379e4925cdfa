// Splitting a URL into its parts, in place.

#include <strings.h>

#include <cstring>

#include "library/url/url.h"

namespace {

// The scheme's ":" when one stands at position 2 or later before any "/" or
// "#", or null.
char *scheme_colon(char *text) {
    for (char *p = text; *p != '\0' && *p != '/' && *p != '#'; ++p)
        if (*p == ':' && p - text >= 2) return p;
    return nullptr;
}

}  // namespace

extern "C" {

void HTParse_cleanParts(HTURLParts *parts) {
    if (parts == nullptr) return;
    parts->scheme = parts->host = parts->absolute = parts->relative = parts->fragment = nullptr;
}

void HTParse_scan(char *text, HTURLParts *parts, int length) {
    HTParse_cleanParts(parts);
    if (text == nullptr || parts == nullptr) return;
    const size_t size = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;

    char *after_scheme = text;
    while (char *colon = scheme_colon(after_scheme)) {
        *colon = '\0';
        if (strcasecmp(after_scheme, "URL") != 0) {
            parts->scheme = after_scheme;
            after_scheme = colon + 1;
            break;
        }
        after_scheme = colon + 1;  // "URL:" is dropped and the scan goes on
    }

    // The last "#" cut is the first one of the text.
    for (size_t i = size; i-- > 0;) {
        if (text[i] != '#') continue;
        text[i] = '\0';
        parts->fragment = text + i + 1;
    }

    char *rest = after_scheme;
    if (rest[0] == '/' && rest[1] == '/') {
        *rest = '\0';
        parts->host = rest + 2;
        if (char *slash = std::strchr(parts->host, '/')) {
            *slash = '\0';
            parts->absolute = slash + 1;
        }
    } else if (rest[0] == '/') {
        parts->absolute = rest + 1;
    } else if (rest[0] != '\0') {
        parts->relative = rest;
    }
}

}  // extern "C"
