// Wildcard templates: compiling, matching against texts and URLs, and filling
// replacement templates with what the wildcards took.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/memory/mem_pool.h"
#include "library/rules/pattern.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

// Compiles a template into a list of segments, each a literal with a flag for a wildcard before
// it, and matches it against a whole text. A match yields a list of captures, one per wildcard,
// which HTPattern_replace pours into the wildcards of a second template in the same order. match
// works on plain text and has a rule for user directories; match_url also accepts escaped
// characters. Patterns are on the heap and belong to the caller, while captures and results come
// from the record's pool. The two HTAA functions at the end compare uncompiled templates.
const char kSourceId[] = HT_SOURCE_ID("HTPATTRN");

// The terminator is copied too, because the literal is later appended as a C string; length does
// not count it.
HTPattern *new_segment(int wildcard, const std::string &literal) {
    auto *segment = static_cast<HTPattern *>(HTAlloc_calloc(1, sizeof(HTPattern)));
    char *copy = static_cast<char *>(HTAlloc_malloc(literal.size() + 1));
    if (segment == nullptr || copy == nullptr)
        out_of_memory(kSourceId, "HTPattern_new", __LINE__, sizeof(HTPattern) + literal.size() + 1);
    std::memcpy(copy, literal.c_str(), literal.size() + 1);
    *segment = HTPattern{wildcard, copy, static_cast<int>(literal.size()), nullptr};
    return segment;
}

// True at the start of a user directory. match uses it to keep wildcards from taking one in unless
// the template spells it out.
bool user_directory(const char *text) {
    return std::strncmp(text, "/~", 2) == 0 || std::strncmp(text, "file:/~", 7) == 0;
}

// The casts keep bytes above 127 from turning into negative numbers. The table is applied to both
// sides, so neither has to be in upper case beforehand.
bool same_byte(char a, char b, bool exact) {
    if (exact) return a == b;
    return useToUpperTable(static_cast<unsigned char>(a)) == useToUpperTable(static_cast<unsigned char>(b));
}

// The check for the terminator comes first, so a text shorter than the literal is not read past
// its end. A length of 0 fits anywhere.
bool begins_with(const char *text, const char *literal, int length, bool exact) {
    for (int i = 0; i < length; ++i)
        if (text[i] == '\0' || !same_byte(text[i], literal[i], exact)) return false;
    return true;
}

const char *find_literal(const char *text, const char *literal, int length, bool exact) {
    for (const char *p = text; *p != '\0'; ++p)
        if (begins_with(p, literal, length, exact)) return p;
    return nullptr;
}

// A node with null text marks the end of a successful match. Thanks to it a template without
// wildcards also returns a list, and null can mean "no match".
HTPatternCapture *capture(const char *text, size_t length, HTPatternCapture *next, HTThdGlobals *record) {
    auto *node = static_cast<HTPatternCapture *>(HTMemPoolAlloc(sizeof(HTPatternCapture), record));
    node->text = text != nullptr ? HTMemPool_copy(text, length, record) : nullptr;
    node->next = next;
    return node;
}

// One match of a template against a text. The search tries occurrences leftmost
// first and backtracks; it remembers every (segment, position) that failed, so a
// template of many wildcards takes polynomial time instead of exponential. Only
// a text with a user directory in it can bring the search back to a place it
// failed at (see match); for any other, nothing is remembered.
struct Search {
    Search(const char *text, bool exact, HTThdGlobals *record, bool remember)
        : base(text), length(std::strlen(text)), exact(exact), remember(remember), record(record) {}
    bool failed_before(int index, const char *at) const {
        // A row has length + 1 places because a position may also be the terminator. With a text
        // of 9 characters, segment 2 at offset 3 has the key 2 * 10 + 3 = 23.
        const size_t key = static_cast<size_t>(index) * (length + 1) + static_cast<size_t>(at - base);
        // The table grows only when a failure is noted, so a key beyond its end has not failed
        // yet.
        return key < failed.size() && failed[key];
    }
    // Returns null in either case, so that a caller can note the failure and report it in one
    // statement.
    HTPatternCapture *failure(int index, const char *at) {
        if (!remember) return nullptr;
        const size_t key = static_cast<size_t>(index) * (length + 1) + static_cast<size_t>(at - base);
        if (key >= failed.size()) failed.resize((static_cast<size_t>(index) + 1) * (length + 1), false);
        failed[key] = true;
        return nullptr;
    }
    const char *base;
    size_t length;
    bool exact;
    bool remember;
    HTThdGlobals *record;
    std::vector<bool> failed;
};

// Matches the segments from this one on against the whole rest of the text. The captures are built
// on the way back, from the last wildcard to the first, so no nodes are made for attempts that
// fail.
HTPatternCapture *match(Search &search, const HTPattern *segment, int index, const char *text) {
    if (segment == nullptr) return *text == '\0' ? capture(nullptr, 0, nullptr, search.record) : nullptr;
    if (search.failed_before(index, text)) return nullptr;
    const bool exact = search.exact;
    const bool user = user_directory(text);
    if (!segment->wildcard_before) {
        // only the first segment, tried once
        if (!begins_with(text, segment->literal, segment->length, exact)) return nullptr;
        if (user && !user_directory(segment->literal)) return nullptr;
        return match(search, segment->next, index + 1, text + segment->length);
    }
    // An empty literal after a wildcard occurs only at the end of a template, so the wildcard
    // takes all that is left, even nothing: "a*" matches "a".
    if (segment->length == 0 && !user) return capture(text, std::strlen(text), nullptr, search.record);
    if (user && !user_directory(segment->literal)) return search.failure(index, text);
    // For the template "/a*.html" and the text "/a/b.html", 7 characters are left and the literal
    // has 5, so the wildcard takes the first 2, "/b".
    if (segment->next == nullptr) {
        // The last literal has to end the text: only its occurrence as a suffix can match.
        const size_t rest = search.length - static_cast<size_t>(text - search.base);
        const size_t length = static_cast<size_t>(segment->length);
        if (length > rest || !begins_with(text + rest - length, segment->literal, segment->length, exact))
            return nullptr;
        return capture(text, rest - length, capture(nullptr, 0, nullptr, search.record), search.record);
    }
    // The leftmost occurrence wins, so earlier wildcards take as little as they can: "*a*b" on
    // "xaab" captures "x" and then "a".
    for (const char *at = find_literal(text, segment->literal, segment->length, exact); at != nullptr;
         at = *at != '\0' ? find_literal(at + 1, segment->literal, segment->length, exact) : nullptr) {
        HTPatternCapture *rest = match(search, segment->next, index + 1, at + segment->length);
        if (rest != nullptr) return capture(text, at - text, rest, search.record);
        // Without a user directory further on, what fails after this occurrence
        // fails after any later one too: the wildcard that follows takes the difference.
        if (std::strstr(at + segment->length, "/~") == nullptr) break;
    }
    return search.failure(index, text);
}

// Call this only for characters that is_escape has accepted; nothing is checked here. "%2F" gives
// 2 * 16 + 15 = 47, the slash.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any other letter counts as a lower-case hexadecimal digit.
    return (static_cast<unsigned char>(c) | 0x20) - 'a' + 10;
}

// The tests run from left to right and stop at the first failure, so a "%" at the very end of the
// URL is not read past.
bool is_escape(const char *url) {
    return url[0] == '%' && std::isxdigit(static_cast<unsigned char>(url[1])) &&
           std::isxdigit(static_cast<unsigned char>(url[2]));
}

// The URL characters that spell the literal (escapes decoded), or -1.
int url_prefix(const char *url, const char *literal, int length, bool exact) {
    int used = 0;
    for (int i = 0; i < length; ++i) {
        if (url[used] == '\0') return -1;
        // The raw character is tried before decoding, so a template that itself contains "%2F"
        // matches that same spelling in the URL.
        if (same_byte(url[used], literal[i], exact)) {
            ++used;
            continue;
        }
        if (!is_escape(url + used)) return -1;
        const char decoded = static_cast<char>(hex_value(url[used + 1]) * 16 + hex_value(url[used + 2]));
        if (!same_byte(decoded, literal[i], exact)) return -1;
        used += 3;
    }
    // This counts URL characters and can exceed the literal's length: "/a" against "%2Fa" gives 4.
    // Callers must advance by this value.
    return used;
}

// Works like match, but without the rule for user directories and without the shortcuts for the
// last literal. Every occurrence may be tried, which is why the remembered failures matter here.
HTPatternCapture *match_url(Search &search, const HTPattern *segment, int index, const char *url) {
    if (segment == nullptr) return *url == '\0' ? capture(nullptr, 0, nullptr, search.record) : nullptr;
    if (search.failed_before(index, url)) return nullptr;
    const bool exact = search.exact;
    if (!segment->wildcard_before) {
        // only the first segment, tried once
        const int used = url_prefix(url, segment->literal, segment->length, exact);
        return used < 0 ? nullptr : match_url(search, segment->next, index + 1, url + used);
    }
    if (segment->length == 0) return capture(url, std::strlen(url), nullptr, search.record);
    // Moving over a whole escape keeps a literal from being found inside one: "41" is not found in
    // "%41".
    for (const char *at = url; *at != '\0'; at += is_escape(at) ? 3 : 1) {
        const int used = url_prefix(at, segment->literal, segment->length, exact);
        if (used < 0) continue;
        HTPatternCapture *rest = match_url(search, segment->next, index + 1, at + used);
        // The capture keeps the URL's own spelling, escapes included.
        if (rest != nullptr) return capture(url, at - url, rest, search.record);
    }
    return search.failure(index, url);
}

// Null captures mean no match. Without a replacement the caller gets a copy of the whole text, so
// a non-null result still signals success.
char *result_of(HTPatternCapture *captures, HTPattern *replacement, const char *text, HTThdGlobals *record) {
    if (captures == nullptr) return nullptr;
    if (replacement == nullptr) return HTMemPoolStrdup(text, record);
    return HTPattern_replace(replacement, captures, record);
}

}  // namespace

extern "C" {

// "a*b*" becomes "a" without a wildcard, then "b" and an empty literal, each with one before it.
// Only the first segment can lack the wildcard, and only the last can have an empty literal; both
// matchers rely on this.
HTPattern *HTPattern_new(const char *text) {
    if (text == nullptr || *text == '\0') return nullptr;
    HTPattern *first = nullptr;
    HTPattern **tail = &first;
    std::string buffer;
    int wildcard = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        // A backslash makes the next character literal, so "a\*b" is one segment with a real star.
        // At the very end of the template it adds a newline character.
        if (*p == '\\') {
            if (p[1] == '\0') {
                buffer += '\n';
                break;
            }
            buffer += *++p;
            continue;
        }
        if (*p != '*') {
            buffer += *p;
            continue;
        }
        // Nothing is stored for an empty buffer, so "**" counts as a single wildcard.
        if (!buffer.empty()) {
            *tail = new_segment(wildcard, buffer);
            tail = &(*tail)->next;
            buffer.clear();
        }
        wildcard = 1;
    }
    // A star at the end still needs a segment to carry its flag, even with an empty literal.
    if (wildcard || !buffer.empty()) *tail = new_segment(wildcard, buffer);
    return first;
}

void HTPattern_free(HTPattern *pattern) {
    while (pattern != nullptr) {
        HTPattern *next = pattern->next;
        HTAlloc_free(pattern->literal);
        HTAlloc_free(pattern);
        pattern = next;
    }
}

char *HTPattern_replace(HTPattern *replacement, HTPatternCapture *captures, HTThdGlobals *record) {
    std::string out;
    for (HTPattern *segment = replacement; segment != nullptr; segment = segment->next) {
        if (segment->wildcard_before && captures != nullptr) {
            if (captures->text != nullptr) out += captures->text;
            captures = captures->next;
        }
        out += segment->literal;
    }
    return HTMemPool_copy(out.data(), out.size(), record);
}

char *HTPattern_match(HTPattern *pattern, HTPattern *replacement, const char *text, int exact_case,
                      HTThdGlobals *record) {
    if (pattern == nullptr || text == nullptr) return nullptr;
    Search search(text, exact_case != 0, record, std::strstr(text, "/~") != nullptr);
    return result_of(match(search, pattern, 0, text), replacement, text, record);
}

char *HTPattern_url_match(HTPattern *pattern, HTPattern *replacement, const char *url, HTThdGlobals *record) {
    return HTPattern_url_matchEx(pattern, replacement, url, 1, record);
}

char *HTPattern_url_matchEx(HTPattern *pattern, HTPattern *replacement, const char *url, int exact_case,
                            HTThdGlobals *record) {
    if (pattern == nullptr || url == nullptr) return nullptr;
    // Escapes may spell a user directory: always remember.
    Search search(url, exact_case != 0, record, true);
    return result_of(match_url(search, pattern, 0, url), replacement, url, record);
}

// Takes over text, which must be null or from the HTAlloc heap: it is freed after being copied,
// and the caller owns the new string.
char *HTPattern_stringitizeThis(HTPattern *segment, char *text) {
    std::string out = text != nullptr ? text : "";
    for (; segment != nullptr; segment = segment->next) {
        if (segment->wildcard_before) out += '*';
        out += segment->literal;
    }
    HTAlloc_free(text);
    return HTAlloc_strdup(out.c_str());
}

char *HTPattern_stringitize(HTPattern *pattern) { return HTPattern_stringitizeThis(pattern, nullptr); }

const char *HTPattern_firstWild(HTPattern *pattern, const char *text) {
    if (pattern == nullptr || text == nullptr) return nullptr;
    if (pattern->wildcard_before) return text;
    if (pattern->next != nullptr) return text + pattern->length;
    return nullptr;
}

// Passes the common start, then compares what follows the "*" with the end of the name as plain
// text, further stars included. "/a*.html" against "/ab.html" stops at the star, and the last 5
// characters agree.
int HTAA_templateMatch(const char *template_text, const char *name) {
    if (template_text == nullptr || name == nullptr) {
        HT_TRACE(HT_TRACE_aa, "HTAA_templateMatch: invalid param: %s is NULL!!\n",
                 template_text == nullptr ? "template" : "filename");
        return 0;
    }
    const char *t = template_text;
    const char *n = name;
    while (*t != '\0' && *t == *n) ++t, ++n;
    if (*t == '\0' && *n == '\0') return 1;
    if (*t != '*') return 0;
    const size_t rest = std::strlen(t + 1);
    const size_t name_length = std::strlen(name);
    // The length test comes first, or the pointer would land before the start of the name.
    return rest <= name_length && std::strcmp(name + name_length - rest, t + 1) == 0 ? 1 : 0;
}

int HTAA_templateCaseMatch(const char *template_text, const char *name) {
    if (template_text == nullptr || name == nullptr) {
        HT_TRACE(HT_TRACE_aa, "HTAA_templateCaseMatch: invalid param: %s is NULL!!\n",
                 template_text == nullptr ? "template" : "filename");
        return 0;
    }
    // toupper is defined only for unsigned char values and EOF, hence the cast.
    auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    const char *t = template_text;
    const char *n = name;
    while (*t != '\0' && upper(*t) == upper(*n)) ++t, ++n;
    if (*t == '\0' && *n == '\0') return 1;
    if (*t != '*') return 0;
    const size_t rest = std::strlen(t + 1);
    const size_t name_length = std::strlen(name);
    if (rest > name_length) return 0;
    return strcasecomp(name + name_length - rest, t + 1) == 0 ? 1 : 0;
}

}  // extern "C"
