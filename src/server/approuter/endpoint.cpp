/*
 * Cuts the scheme, host and optional port off the front of a URL.
 */
#include <string.h>

#include "approuter.h"

extern "C" {

char *extractEndpoint(const char *text) {
    if (text == nullptr) return nullptr;
    const char *colon = strchr(text, ':');
    if (colon == nullptr) return nullptr;
    const char *host = colon + 1;
    while (*host == '/') ++host;
    const char *end = host;
    while (*end != '\0' && *end != ':' && *end != '/') ++end;
    if (*end == ':') {
        ++end;
        while (*end != '\0' && *end != '/') ++end;
    }
    // Without a slash after the host there is no result; otherwise the caller frees the copy,
    // which excludes that slash.
    if (*end != '/') return nullptr;
    return strndup(text, static_cast<size_t>(end - text));
}

}  // extern "C"
