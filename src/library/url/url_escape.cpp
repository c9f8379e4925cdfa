// Escaping and unescaping, and the small URL cleaners.

#include <cstring>

#include "library/memory/mem_pool.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace {

// Classes in which each byte 32-127 may stand unescaped.
constexpr unsigned char class_of(int byte) {
    // The result is a set of class bits: 7 belongs to all three URL_ masks, 6 to URL_XPALPHAS and
    // URL_PATH, 4 to URL_PATH alone. So "+" is escaped under URL_XALPHAS, and "/" stays only when
    // the mask includes URL_PATH.
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return 7;
    switch (byte) {
        case '*': case '-': case '.': case '@': case '_': return 7;
        case '+': return 6;
        case '/': return 4;
        default: return 0;
    }
}

bool stays(unsigned char byte, int mask) {
    if (byte < 32 || byte > 127) return false;
    return (class_of(byte) & mask) != 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// HTUnEscape returns this one byte for null input. All threads share it, so callers must leave it
// unchanged.
char empty_text[1];

}  // namespace

extern "C" {

char *HTEscape(const char *text, int mask, HTThdGlobals *record) {
    if (text == nullptr) return nullptr;
    size_t escapes = 0;
    for (const char *p = text; *p != '\0'; ++p)
        if (!stays(static_cast<unsigned char>(*p), mask)) ++escapes;
    // An escaped byte grows from one character to three: "a b" has one escape, so 3 + 2 + 1 = 6
    // bytes hold "a%20b" and its NUL. "%" is in no class, so escaping a text twice turns "%20"
    // into "%2520".
    auto *result = static_cast<char *>(HTMemPoolAlloc(std::strlen(text) + 2 * escapes + 1, record));
    char *out = result;
    static const char kHex[] = "0123456789ABCDEF";
    for (const char *p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (stays(byte, mask)) {
            *out++ = *p;
            continue;
        }
        *out++ = '%';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 15];
    }
    *out = '\0';
    return result;
}

char *HTUnEscape(char *text) {
    if (text == nullptr) {
        HT_TRACE(HT_TRACE_url, "HTUnEscape.. Called with NULL argument.\n");
        return empty_text;
    }
    if (std::strchr(text, '%') == nullptr) return text;
    // Decoding in place works because three bytes become one, so the write position never passes
    // the read position.
    char *out = text;
    for (const char *p = text; *p != '\0';) {
        if (*p == '%') {
            const int high = hex_value(p[1]);
            // The second digit is read only after a valid first one, so a "%" at the very end does
            // not lead to a read past the NUL.
            const int low = high >= 0 ? hex_value(p[2]) : -1;
            if (low >= 0) {
                *out++ = static_cast<char>(high * 16 + low);
                p += 3;
                continue;
            }
        }
        *out++ = *p++;  // a "%" without two hex digits stays as it is
    }
    *out = '\0';
    return text;
}

int HTCleanTelnetString(char *text) {
    if (text == nullptr) return 0;
    for (char *p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        // Bytes above 126 count as illegal too, so UTF-8 text is cut at its first non-ASCII byte.
        if (byte == '\t' || (byte >= 32 && byte <= 126)) continue;
        HT_TRACE(HT_TRACE_url, "Illegal..... character in URL: \"%s\"\n", text);
        *p = '\0';
        HT_TRACE(HT_TRACE_url, "Truncated... \"%s\"\n", text);
        return 1;
    }
    return 0;
}

char *HTStrip(char *text) {
    if (text == nullptr) return nullptr;
    // Trailing blanks are overwritten, while leading ones are skipped by moving the pointer. The
    // result may therefore lie inside the caller's text and must not be freed in its place.
    size_t length = std::strlen(text);
    while (length > 0 && is_blank(text[length - 1])) text[--length] = '\0';
    while (is_blank(*text)) ++text;
    return text;
}

const char *HTParse_getPort(char *text) {
    if (text == nullptr) return "80";
    char *host = text;
    const char *scheme_end = nullptr;
    for (char *p = text; *p != '\0' && *p != '/'; ++p) {
        // Asking for a "/" after the colon keeps "host:8080" from being read as a scheme.
        if (*p == ':' && p - text >= 2 && p[1] == '/') {
            scheme_end = p;
            break;
        }
    }
    if (scheme_end != nullptr) {
        host = const_cast<char *>(scheme_end) + 3;
        // A text that ends right after "http:" or "http:/" has no three characters to skip, so the
        // host becomes the empty end of the text.
        if (std::strlen(scheme_end) < 3) host = const_cast<char *>(scheme_end) + std::strlen(scheme_end);
    }
    if (char *slash = std::strchr(host, '/')) *slash = '\0';
    if (char *colon = std::strchr(host, ':')) return colon + 1;
    if (scheme_end == nullptr) return "80";
    const size_t scheme_length = static_cast<size_t>(scheme_end - text);
    auto is_scheme = [&](const char *name) {
        // The scheme is not terminated in the text, so the lengths must agree as well, or "http"
        // would match the start of "https".
        return std::strlen(name) == scheme_length && std::strncmp(text, name, scheme_length) == 0;
    };
    if (is_scheme("https")) return "443";
    if (is_scheme("gopher")) return "70";
    if (is_scheme("ftp")) return "21";
    return "80";
}

}  // extern "C"

