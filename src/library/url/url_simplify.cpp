// Simplifying a URL in place: resolving "." and ".." segments and dropping a
// scheme's default port.
//
// Mended against the rule as first written: a port that is not the default
// stays with the host instead of being read as the first path segment
// ("http://h:8080/a/b" + "../../../x" gives "http://h:8080/../../x"), and the
// "/" after the host is never doubled ("http://a/b/c/d;p?q" + "../../" gives
// "http://a/").

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "library/memory/mem_pool.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace {

struct KnownScheme {
    const char *prefix;
    int default_port;  // 0: none
};
const KnownScheme kSchemes[] = {
    {"http://", 80}, {"ftp://", 0}, {"gopher://", 70}, {"https://", 443}, {"file://", 0},
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool needs_work(const char *text) {
    return std::strstr(text, "./") != nullptr || std::strstr(text, "//") != nullptr ||
           std::strstr(text, "..") != nullptr || std::strchr(text, ':') != nullptr;
}

const KnownScheme *scheme_of(const char *text) {
    for (const KnownScheme &scheme : kSchemes) {
        const size_t name_length = std::strlen(scheme.prefix) - 3;  // without "://"
        if (strncasecmp(text, scheme.prefix, name_length) == 0 && text[name_length] == ':') return &scheme;
    }
    return nullptr;
}

// Skips a scheme prefix ("http://host:port/"), removing a default port;
// returns where the path part starts.
char *skip_scheme_prefix(char *text, char *slash) {
    const KnownScheme *scheme = scheme_of(text);
    char *p = slash;
    while (*p == '/') ++p;
    if (scheme != nullptr && std::strcmp(scheme->prefix, "file://") == 0) return p;
    while (*p != '\0' && *p != ':' && !is_separator(*p)) ++p;
    if (*p == ':') {
        char *digits = p + 1;
        char *after = digits;
        while (*after >= '0' && *after <= '9') ++after;
        const int default_port = scheme != nullptr ? scheme->default_port : 0;
        if (after > digits && default_port != 0 && std::atoi(digits) == default_port) {
            HT_TRACE(HT_TRACE_url, "Removing.... redundant port %d from \"%s\".\n", default_port, text);
            std::memmove(p, after, std::strlen(after) + 1);
            HT_TRACE(HT_TRACE_url, "Removed..... redundant port from \"%s\".\n", text);
        } else {
            p = after;  // a port of its own stays with the host
        }
    }
    if (is_separator(*p)) ++p;
    return p;
}

bool is_dot(const char *segment) { return std::strcmp(segment, ".") == 0; }
bool is_dot_dot(const char *segment) { return std::strcmp(segment, "..") == 0; }
bool is_real(const char *segment) { return *segment != '\0' && !is_dot(segment) && !is_dot_dot(segment); }

}  // namespace

extern "C" char *HTSimplify(char *text, HTThdGlobals *record) {
    if (text == nullptr) return nullptr;
    if (!needs_work(text)) {
        HT_TRACE(HT_TRACE_url, "HTSimplify.. nothing to do!\n");
        return text;
    }
    bool rooted = false;
    bool leading_slash = false;
    char *path = text;
    if (text[0] == '.' && is_separator(text[1])) {
        path = text + 2;
        rooted = true;
    } else if (text[0] == '/') {
        rooted = true;
        leading_slash = true;
    } else {
        char *slash = std::strchr(text, '/');
        if (slash != nullptr && slash != text && slash[-1] == ':') {
            path = skip_scheme_prefix(text, slash);
            rooted = true;
        }
    }
    if (*path == '\0') {
        HT_TRACE(HT_TRACE_url, "HTSimplify.. No simplification possible\n");
        return text;
    }
    const size_t length = std::strlen(path);
    const bool trailing_slash = is_separator(path[length - 1]);

    // Split a pool copy into segments; empty ones disappear.
    char *copy = HTMemPoolStrdup(path, record);
    const size_t most = length / 2 + 2;
    auto **segments = static_cast<char **>(HTMemPoolAlloc(most * sizeof(char *), record));
    size_t count = 0;
    for (char *p = copy; *p != '\0';) {
        while (is_separator(*p)) *p++ = '\0';
        if (*p == '\0') break;
        segments[count++] = p;
        while (*p != '\0' && !is_separator(*p)) ++p;
    }

    int real = 0;
    for (size_t i = 0; i < count; ++i) {
        if (is_real(segments[i])) ++real;
        else if (i >= 1 && is_dot_dot(segments[i]) && real == 0) rooted = true;
    }
    static char empty[1];
    for (size_t i = count; i-- > 0;) {
        if (is_dot(segments[i])) {
            segments[i] = empty;
            continue;
        }
        if (!is_dot_dot(segments[i])) continue;
        size_t j = i;
        while (j-- > 0) {
            if (is_real(segments[j])) break;
        }
        if (j < i && is_real(segments[j]) && (rooted || real > 1)) {
            segments[j] = empty;
            segments[i] = empty;
            --real;
        }
    }

    // Rewrite the path part; it never grows.
    char *out = path;
    if (leading_slash) *out++ = '/';
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (*segments[i] == '\0') continue;
        if (!first) *out++ = '/';
        const size_t segment_length = std::strlen(segments[i]);
        std::memcpy(out, segments[i], segment_length);
        out += segment_length;
        first = false;
    }
    const bool ends_with_slash = out > text && out[-1] == '/';
    if (trailing_slash && !ends_with_slash) *out++ = '/';
    *out = '\0';
    HT_TRACE(HT_TRACE_url, "HTSimplify.. into `%s'\n", text);
    return text;
}
