// Field and word scanners that cut a line in place and move a cursor.

#include "library/text/strings.h"

namespace {

// Cuts words, quoted fields and comma-separated directives out of a writable line without
// allocating. Each scanner skips leading separators, puts a NUL over the end of the item, moves
// the cursor past it and returns a pointer into the line. Results therefore live as long as the
// line does, and repeated calls with the same cursor walk through it.
bool below_bang(char c) { return static_cast<unsigned char>(c) < '!'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Returned by three scanners at the end of the line, so there null means only a missing cursor.
// HTNextField returns null at the end instead.
char empty_text[1];

}  // namespace

extern "C" {

char *HTNextField(char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *p = *cursor;
    while (*p != '\0' && below_bang(*p)) ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char *start = p;
    if (*p == '"') {
        start = ++p;
        while (*p != '\0' && *p != '"') {
            // Steps over the escaped character so that \" doesn't close the field. The backslash
            // itself stays in the returned text.
            if (*p == '\\' && p[1] != '\0') ++p;
            ++p;
        }
    } else {
        while (*p != '\0' && !below_bang(*p)) ++p;
    }
    if (*p != '\0') *p++ = '\0';
    *cursor = p;
    return start;
}

char *get_word(char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *p = *cursor;
    while (is_blank(*p)) ++p;
    if (*p == '\0') {
        *cursor = p;
        return empty_text;
    }
    char *start = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
    while (is_blank(*p)) *p++ = '\0';
    *cursor = p;
    return start;
}

// Blanks and commas inside double quotes don't end a directive: a="x, y", b yields a="x, y" with
// its quotes, then b. An unclosed quote runs to the end of the line.
char *get_cc_directive(char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *p = *cursor;
    while (*p != '\0' && (below_bang(*p) || *p == ',')) ++p;
    if (*p == '\0') {
        *cursor = p;
        return empty_text;
    }
    char *start = p;
    bool quoted = false;
    for (; *p != '\0'; ++p) {
        if (*p == '"') quoted = !quoted;
        if (!quoted && (below_bang(*p) || *p == ',')) break;
    }
    while (*p != '\0' && (below_bang(*p) || *p == ',')) *p++ = '\0';
    *cursor = p;
    return start;
}

char *get_cc_directive_value(char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *p = *cursor;
    while (*p != '\0' && (below_bang(*p) || *p == ',')) ++p;
    // Drops one opening quote. For an empty quoted value the scan then stops at once on the
    // closing quote, which is overwritten, giving an empty string.
    if (*p == '"') ++p;
    if (*p == '\0') {
        *cursor = p;
        return empty_text;
    }
    char *start = p;
    while (*p != '\0' && !below_bang(*p) && *p != '"' && *p != ',') ++p;
    while (*p != '\0' && (below_bang(*p) || *p == '"' || *p == ',')) *p++ = '\0';
    *cursor = p;
    return start;
}

}  // extern "C"
