// Reading and changing the collected response status and header lines, and
// merging the headers plug-ins added into the origin's.

#include <cstring>
#include <string>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/stream/response_status.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

// Reads and edits the response status line and header lines kept in the thread record. Header
// lines live in two lists: response.headers and, while that one does not exist, pluginHeaders,
// which HTStreamStackStatus_mergeHeaders later folds into it. Lookups pick one list and never
// search both, and headerCount follows response.headers alone, so edits must know which list they
// touched. A line is stored whole, as name, colon, value and CR LF; a changed line is built anew
// through the record's memory pool and its pointer swapped in.
HTStreamStackStatus *status_of(HTThdGlobals *record) { return record != nullptr ? &record->client_resp_headers : nullptr; }

// A CR or LF inside a name or value would end the header line early and start another. Null counts
// as having none, so callers that accept a null value can test it separately.
bool has_line_break(const char *text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

// Compares just the length of the name and ignores case, so the line need not be cut at its colon
// first.
bool line_has_name(const char *line, const char *name) {
    return strncasecomp(line, name, static_cast<int>(std::strlen(name))) == 0;
}

// headers, or pluginHeaders while headers does not exist yet.
HTList *lookup_list(HTStreamStackStatus *status) {
    return status->response.headers != nullptr ? status->response.headers : status->pluginHeaders;
}

// Creates only pluginHeaders. Creating response.headers here would turn every later lookup away
// from the plug-in lines already collected.
HTList *lookup_list_created(HTStreamStackStatus *status, HTThdGlobals *record) {
    if (status->response.headers != nullptr) return status->response.headers;
    if (status->pluginHeaders == nullptr) status->pluginHeaders = HTList_new(record);
    return status->pluginHeaders;
}

// The element holding the n-th line with the name (0-based), or null.
HTList *nth_element(HTList *list, const char *name, int n) {
    if (list == nullptr || name == nullptr) return nullptr;
    // Starts at list->next because the list pointer itself is a head element that carries no line.
    for (HTList *element = list->next; element != nullptr; element = element->next) {
        const auto *line = static_cast<const char *>(element->object);
        // The counter drops only on lines that match, because it is evaluated last. With n = 1 and
        // the lines Set-Cookie, Via, Set-Cookie, the first match lowers n to 0, Via leaves it
        // alone and the third line is returned. A negative n finds nothing.
        if (line != nullptr && line_has_name(line, name) && n-- == 0) return element;
    }
    return nullptr;
}

// Returns a copy without the leading blanks and the line end: "Content-Length:  42" gives "42". A
// line without a colon gives null, while one with nothing after the colon gives an empty string.
char *value_of(const char *line, HTThdGlobals *record) {
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr) return nullptr;
    const char *start = colon + 1;
    while (*start >= 1 && *start <= 32) ++start;
    const char *end = start;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    return HTMemPool_copy(start, end - start, record);
}

// The line with its value replaced: the text up to the first ":", a space,
// the value, CR LF.
char *with_value(const char *line, const char *name, const char *value, HTThdGlobals *record) {
    const char *colon = std::strchr(line, ':');
    // Keeps the spelling of the stored name, so a change asked for as "content-type" leaves
    // "Content-Type:" as it was. The caller's name is used only when the line has no colon.
    std::string out = colon != nullptr ? std::string(line, colon + 1) : std::string(name) + ":";
    out += " ";
    out += value;
    out += "\r\n";
    return HTMemPool_copy(out.data(), out.size(), record);
}

// The CR LF is part of the stored line, which lets HTClientRespHeaders_get join lines without
// adding separators.
char *make_line(const char *name, const char *value, HTThdGlobals *record) {
    std::string line = std::string(name) + ": " + value + "\r\n";
    return HTMemPool_copy(line.data(), line.size(), record);
}

// Removes matching lines from the front, up to `limit`; a negative limit removes them all. Returns
// how many went.
int delete_lines(HTStreamStackStatus *status, const char *name, int limit, HTThdGlobals *record) {
    HTList *list = lookup_list(status);
    int removed = 0;
    while (limit < 0 || removed < limit) {
        // Searches again from the start on each round, since the element found before has been
        // removed from the list; index 0 is then the next match.
        HTList *element = nth_element(list, name, 0);
        if (element == nullptr) break;
        HTList_removeObject(list, element->object, record);
        ++removed;
    }
    // Lines waiting in pluginHeaders were not counted yet, so removing them must not lower the
    // count.
    if (list == status->response.headers) status->headerCount -= removed;
    return removed;
}

// Takes over a finished line, puts it last and counts it only if it went into response.headers.
char *append_line(HTStreamStackStatus *status, char *line, HTThdGlobals *record) {
    HTList *list = lookup_list_created(status, record);
    HTList_appendObject(list, line, record);
    if (list == status->response.headers) ++status->headerCount;
    return line;
}

// For these names the line already in the response wins over one added by a plug-in.
bool keeps_origin_line(const char *line) {
    static const char *const kept[] = {"Warning", "Cache-Control", "Pragma", "Connection", "Via"};
    for (const char *name : kept)
        if (line_has_name(line, name)) return true;
    return false;
}

// The name ends at the colon, a blank or a control character. The unsigned cast keeps bytes above
// 127 from looking like control characters where char is signed.
std::string name_of_line(const char *line) {
    const char *p = line;
    while (*p != '\0' && *p != ':' && static_cast<unsigned char>(*p) > 32) ++p;
    return std::string(line, p);
}

// The word starting at p and where the next one begins (blanks skipped).
const char *skip_word(const char *p) {
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    while (*p == ' ' || *p == '\t') ++p;
    // Does not move past CR or LF, so asking for a word that is not there yields the line end and
    // hence an empty text. For "HTTP/1.1 404 Not Found" one call reaches "404" and a second
    // reaches "Not Found".
    return p;
}

}  // namespace

extern "C" {

// Moves the plug-in lines into response.headers, creating that list when needed. A plug-in line
// replaces the first line of the same name, including one merged a moment earlier, so of two
// plug-in lines "X: 1" and "X: 2" only the second remains. Set-Cookie lines are all kept.
void HTStreamStackStatus_mergeHeaders(HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || status->pluginHeaders == nullptr) return;
    if (status->response.headers == nullptr) {
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "MergeHeaders...... Found Null for Header List, creating new HTList(1)\n");
        status->response.headers = HTList_new(record);
    }
    HTList *cursor = status->pluginHeaders;
    while (auto *line = static_cast<char *>(HTList_nextObjectF(&cursor))) {
        const std::string name = name_of_line(line);
        // An empty name would compare zero characters and so match any line; such a line is simply
        // appended.
        HTList *existing = name.empty() ? nullptr : nth_element(status->response.headers, name.c_str(), 0);
        // A response may carry several Set-Cookie lines, one for each cookie, so they are added
        // beside existing ones.
        const bool cookie = line_has_name(line, "Set-Cookie");
        if (existing != nullptr && !cookie) {
            const auto *origin_line = static_cast<const char *>(existing->object);
            // Skipping to the next line drops the plug-in's line.
            if (keeps_origin_line(origin_line)) continue;
            if (HTTrace_level(HT_TRACE_stack, HT_TRACE_MEDIUM)) {
                char safe_origin[128];
                char safe_plugin[128];
                tfprintf(stderr, "MergeHeaders...... Replacing response header %s with plug-in header %s\n",
                         HTTrace_safeHeader(origin_line, safe_origin, sizeof safe_origin),
                         HTTrace_safeHeader(line, safe_plugin, sizeof safe_plugin));
            }
            HTList_removeObject(status->response.headers, existing->object, record);
            // One line out and one in leaves headerCount right, so it is not touched; the new line
            // moves to the end of the list.
            HTList_appendObject(status->response.headers, line, record);
            continue;
        }
        HTList_appendObject(status->response.headers, line, record);
        ++status->headerCount;
    }
    // Deletes the list only; the lines are now referenced from response.headers. With the pointer
    // cleared, a second merge does nothing.
    HTList_delete(status->pluginHeaders, record);
    status->pluginHeaders = nullptr;
}

// Adds a line without looking for others of the same name. Returns the stored line, or null when
// an argument is null or contains a line break.
char *HTClientRespHeaders_addHeader(const char *name, const char *value, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || name == nullptr || value == nullptr || has_line_break(name) || has_line_break(value))
        return nullptr;
    char *line = make_line(name, value, record);
    // In these two states the line goes straight into response.headers, creating it if needed; in
    // any other state it waits in pluginHeaders for the merge, even if response.headers exists.
    if (status->state == HT_STACK_SEND_HEADERS || status->state == HT_STACK_BODY) {
        if (status->response.headers == nullptr) status->response.headers = HTList_new(record);
        HTList_appendObject(status->response.headers, line, record);
        ++status->headerCount;
        return line;
    }
    if (status->pluginHeaders == nullptr) status->pluginHeaders = HTList_new(record);
    HTList_appendObject(status->pluginHeaders, line, record);
    if (record->config != nullptr) record->config->parse_output = 1;
    return line;
}

// Mode 0 replaces every line of the name by one new line, 2 adds another, 3 deletes all and 4
// deletes the first. Other modes change the first line's value, or add a line when there is none.
// Null comes back for a refused call and also after a successful delete.
char *HTClientRespHeaders_setHeaderValue(const char *name, const char *value, int mode, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || name == nullptr || has_line_break(name) || has_line_break(value)) return nullptr;
    switch (mode) {
        case 0: {
            if (value == nullptr) return nullptr;
            const int removed = delete_lines(status, name, -1, record);
            char safe[128];
            const std::string probe = std::string(name) + ": " + value;
            // A pointer other than the one passed in means the header was masked for the trace, so
            // "xxxx" is printed instead of the value.
            const char *shown = HTTrace_safeHeader(probe.c_str(), safe, sizeof safe);
            HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Stack....... replacing %d occurences of \"%s\" with \"%s\".\n",
                        removed, name, shown == probe.c_str() ? value : "xxxx");
            return append_line(status, make_line(name, value, record), record);
        }
        case 2:
            if (value == nullptr) return nullptr;
            HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Stack....... adding occurences of \"%s\".\n", name);
            return append_line(status, make_line(name, value, record), record);
        case 3:
        case 4: {
            const int removed = delete_lines(status, name, mode == 3 ? -1 : 1, record);
            HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Stack....... deleting %d occurences of \"%s\".\n", removed, name);
            return nullptr;
        }
        default: {
            if (value == nullptr) return nullptr;
            HTList *element = nth_element(lookup_list(status), name, 0);
            if (element == nullptr) return append_line(status, make_line(name, value, record), record);
            char *line = with_value(static_cast<const char *>(element->object), name, value, record);
            // The element stays where it is, so neither the order of the lines nor headerCount
            // changes.
            element->object = line;
            return line;
        }
    }
}

// Changes the n-th line of the name, counting from 0, or deletes it when the value is null. Null
// is returned both after a deletion and when no such line exists.
char *HTClientRespHeaders_replaceHeaderValue(const char *name, const char *value, int n, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || name == nullptr || has_line_break(name) || has_line_break(value)) return nullptr;
    HTList *list = lookup_list(status);
    HTList *element = nth_element(list, name, n);
    if (element == nullptr) return nullptr;
    if (value == nullptr) {
        HTList_removeObject(list, element->object, record);
        if (list == status->response.headers) --status->headerCount;
        return nullptr;
    }
    char *line = with_value(static_cast<const char *>(element->object), name, value, record);
    element->object = line;
    return line;
}

char *HTClientRespHeaders_getValue(const char *name, HTThdGlobals *record) {
    return HTClientRespHeaders_getNth(name, 0, record);
}

// A null name needs no test here, because nth_element returns null for it.
char *HTClientRespHeaders_getNth(const char *name, int n, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr) return nullptr;
    HTList *element = nth_element(lookup_list(status), name, n);
    return element != nullptr ? value_of(static_cast<const char *>(element->object), record) : nullptr;
}

char *HTClientRespHeaders_getReason(HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || status->response.statusLine == nullptr) return nullptr;
    // Steps over the protocol word and the code; the rest of the line is the reason, spaces
    // included. A line without one gives an empty string, not null.
    const char *start = skip_word(skip_word(status->response.statusLine));
    const char *end = start;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    return HTMemPool_copy(start, end - start, record);
}

// Rewrites an existing status line and cannot create one: with none stored it returns null.
char *HTClientRespHeaders_setStatus(int code, const char *reason, int reason_length, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || status->response.statusLine == nullptr || *status->response.statusLine == '\0')
        return nullptr;
    const char *line = status->response.statusLine;
    const char *code_word = skip_word(line);
    const char *reason_word = skip_word(code_word);
    // Copies a word alone, where skip_word only finds the start of the next one.
    auto word = [](const char *p) {
        const char *end = p;
        while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
        return std::string(p, end);
    };
    // From "HTTP/1.1 200 OK", code 404 and the reason "Not Found" of length 9 come "HTTP/1.1 404
    // Not Found" and CR LF. The reason is taken by length and needs no terminating zero.
    std::string out = word(line) + " " + (code != 0 ? std::to_string(code) : word(code_word)) + " ";
    if (reason != nullptr && reason_length > 0) out.append(reason, reason_length);
    else out += word(reason_word);
    out += "\r\n";
    status->response.statusLine = HTMemPool_copy(out.data(), out.size(), record);
    status->statusCode = code;
    return status->response.statusLine;
}

char *HTClientRespHeaders_getStatus(HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || status->response.statusLine == nullptr) return nullptr;
    // Parsing gets a copy, so the stored status line stays as it is whatever the parser does to
    // its argument.
    char *copy = HTMemPoolStrdup(status->response.statusLine, record);
    return HTMemPoolStrdup(std::to_string(HTStreamStack_parseStatus(copy)).c_str(), record);
}

// Returns what follows the first semicolon: "Content-Type: text/html; charset=utf-8" gives
// "charset=utf-8". Further parameters stay in the result with their separators. Null means no such
// header or no parameters.
char *HTClientRespHeaders_getContentTypeParams(HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr) return nullptr;
    HTList *element = nth_element(lookup_list(status), "content-type", 0);
    if (element == nullptr) return nullptr;
    const auto *line = static_cast<const char *>(element->object);
    const char *colon = std::strchr(line, ':');
    const char *semicolon = colon != nullptr ? std::strchr(colon, ';') : nullptr;
    if (semicolon == nullptr) return nullptr;
    const char *start = semicolon + 1;
    while (*start >= 1 && *start <= 32) ++start;
    const char *end = start;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    return HTMemPool_copy(start, end - start, record);
}

// The new line keeps the media type, adds "; " and the parameters, and
// replaces the old line in the list.
char *HTClientRespHeaders_setContentTypeParams(const char *params, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || params == nullptr || has_line_break(params)) return nullptr;
    HTList *element = nth_element(lookup_list(status), "content-type", 0);
    if (element == nullptr) return nullptr;
    const auto *line = static_cast<const char *>(element->object);
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr) return nullptr;
    // Stopping at the semicolon leaves the old parameters out. Blanks before it are trimmed, so
    // "text/html ; charset=x" with the new "charset=utf-8" becomes "text/html; charset=utf-8".
    const char *end = colon + 1;
    while (*end != '\0' && *end != ';' && *end != '\r' && *end != '\n') ++end;
    std::string out(line, end);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    out += "; ";
    out += params;
    out += "\r\n";
    char *replaced = HTMemPool_copy(out.data(), out.size(), record);
    element->object = replaced;
    return replaced;
}

// Joins the lines of the current list into one string, without the status line and without a
// closing blank line. No lines gives null.
char *HTClientRespHeaders_get(HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr) return nullptr;
    HTList *list = lookup_list(status);
    if (list == nullptr || HTList_isEmptyF(list)) return nullptr;
    std::string out;
    HTList *cursor = list;
    while (auto *line = static_cast<const char *>(HTList_nextObjectF(&cursor))) out += line;
    return HTMemPool_copy(out.data(), out.size(), record);
}

int HTClientRespHeaders_delete(const char *name, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || name == nullptr) return 0;
    return delete_lines(status, name, -1, record);
}

int HTClientRespHeaders_delete_one(const char *name, HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || name == nullptr) return 0;
    return delete_lines(status, name, 1, record);
}

// Returns 1 as soon as a Cache-Control line holds no-transform. It looks only in response.headers,
// so plug-in lines not yet merged have no effect.
int HTClientRespHeaders_checkCCHeaders(HTThdGlobals *record) {
    HTStreamStackStatus *status = status_of(record);
    if (status == nullptr || status->response.headers == nullptr) return 0;
    HTList *cursor = status->response.headers;
    while (auto *line = static_cast<const char *>(HTList_nextObjectF(&cursor))) {
        // "cache-control:" is 14 characters long, so a shorter line has no place where the
        // directives could start.
        if (!line_has_name(line, "cache-control") || std::strlen(line) < 14) continue;
        // get_cc_directive is given the address of this pointer, so the loop works on a copy and
        // the stored line is kept out of it.
        char *copy = HTMemPoolStrdup(line + 14, record);
        char *directive;
        while ((directive = get_cc_directive(&copy)) != nullptr && *directive != '\0')
            if (strncasecomp(directive, "no-transform", 12) == 0) return 1;
    }
    return 0;
}

}  // extern "C"
