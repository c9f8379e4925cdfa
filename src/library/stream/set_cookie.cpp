// Domain and junction rewrites of the response's Set-Cookie lines.

#include <pthread.h>

#include <cstring>
#include <string>

#include "library/core/ht_alloc.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/stream/response_status.h"
#include "library/stream/set_cookie.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

// Rewrites Set-Cookie values in two separate passes over a response's headers: one swaps cookie
// domains by a table of domain pairs, the other puts the junction path in front of the path of
// chosen cookies. Both passes fetch the values by index until none is left, let a string helper
// build a changed copy, and store that copy only when the helper reports a change. The domain
// table outlives single responses, so pairs must be added before the domain pass has anything to
// do. The junction pass instead takes its cookie names from the caller and its path from the
// record.
struct DomainPair {
    char *domain;
    char *replacement;
};

// Null until the first pair is added and again after a clear. The table owns its pairs and their
// two strings.
HTList *patterns = nullptr;
pthread_mutex_t patterns_mutex = PTHREAD_MUTEX_INITIALIZER;

bool is_space(char c) { return c == ' ' || c == '\t'; }

size_t find_nocase(const std::string &text, const char *needle, size_t from) {
    const size_t length = std::strlen(needle);
    // The bound keeps each comparison inside the text; when the needle is longer than what
    // remains, the result is npos.
    for (size_t i = from; i + length <= text.size(); ++i)
        if (strncasecomp(text.c_str() + i, needle, static_cast<int>(length)) == 0) return i;
    return std::string::npos;
}

// Compares the whole value, ignoring case: a pair for "old.test" does not match ".old.test". The
// first match in list order decides, and null means the domain stays as it is.
const char *replacement_for(const std::string &domain) {
    HTList *cursor = patterns;
    while (auto *pair = static_cast<DomainPair *>(HTList_nextObjectF(&cursor)))
        if (strcasecomp(pair->domain, domain.c_str()) == 0) return pair->replacement;
    return nullptr;
}

// The value with its matching domain attributes replaced; `changed` tells.
std::string rewrite_domains(const std::string &value, bool &changed) {
    std::string out = value;
    size_t from = 0;
    for (;;) {
        // With "id=7; Domain=old.test; Path=/" the match is at 6, the space at 5 is stepped over
        // and the semicolon at 4 confirms an attribute. The value then spans 13 to 21, and
        // "old.test" is looked up.
        const size_t at = find_nocase(out, "domain=", from);
        if (at == std::string::npos) break;
        size_t before = at;
        while (before > 0 && out[before - 1] == ' ') --before;
        // Only text that follows a semicolon is an attribute. A cookie that is itself named
        // "domain", or "mydomain=x", fails this test, and the search resumes after the next
        // semicolon.
        if (before == 0 || out[before - 1] != ';') {
            HT_TRACE(HT_TRACE_proxy, "RW Cookie... could not find <*; domain=> sequence, skip.\n");
            const size_t semicolon = out.find(';', at);
            if (semicolon == std::string::npos) break;
            from = semicolon + 1;
            continue;
        }
        size_t start = at + 7;
        while (start < out.size() && is_space(out[start])) ++start;
        size_t end = out.find(';', start);
        if (end == std::string::npos) end = out.size();
        const char *replacement = replacement_for(out.substr(start, end - start));
        if (replacement != nullptr) {
            HT_TRACE(HT_TRACE_proxy, "RW Cookie... There is a match, rewrite cookie Domain.\n");
            out.replace(start, end - start, replacement);
            // The replacement may differ in length, so the end is computed again; the search then
            // goes on behind the new text and never rescans it.
            end = start + std::strlen(replacement);
            changed = true;
        }
        if (end >= out.size()) break;
        from = end + 1;
    }
    return out;
}

bool begins_nocase(const std::string &text, size_t at, const char *prefix) {
    const size_t length = std::strlen(prefix);
    return at + length <= text.size() && strncasecomp(text.c_str() + at, prefix, static_cast<int>(length)) == 0;
}

bool selected(const std::string &text, size_t name_start, HTList *names) {
    HTList *cursor = names;
    // Names match as prefixes, so "JSESS" selects "JSESSIONID". An empty name is passed over
    // because it would otherwise match every cookie.
    while (auto *name = static_cast<const char *>(HTList_nextObjectF(&cursor)))
        if (*name != '\0' && begins_nocase(text, name_start, name)) return true;
    return false;
}

std::string rewrite_junction(const std::string &value, HTList *names, const char *junction, bool &changed) {
    std::string out = value;
    // Set at each pair that is not a path, expires or domain attribute, and read when a later path
    // attribute turns up, so one value can hold both selected and unselected cookies.
    bool current_selected = false;
    size_t search = 0;
    for (;;) {
        const size_t equals = out.find('=', search);
        if (equals == std::string::npos) break;
        size_t name_start = equals;
        // Walks back from the equals sign to the separator before the name, since the search finds
        // the sign first.
        while (name_start > 0 && !is_space(out[name_start - 1]) && out[name_start - 1] != ';' &&
               out[name_start - 1] != ',')
            --name_start;
        if (name_start < search) name_start = search;
        const bool is_path = begins_nocase(out, name_start, "path");
        const bool attribute = is_path || begins_nocase(out, name_start, "expires") || begins_nocase(out, name_start, "domain");
        size_t value_end = equals + 1;
        while (value_end < out.size() && out[value_end] != ';' && out[value_end] != ',' && !is_space(out[value_end]))
            ++value_end;
        if (!attribute) {
            current_selected = selected(out, name_start, names);
        } else if (is_path && current_selected) {
            const size_t value_start = equals + 1;
            // A bare "/" is replaced so that no trailing slash is left: with junction "/jct",
            // "a=1; Path=/" becomes "a=1; Path=/jct", while "Path=/app" becomes "Path=/jct/app".
            if (out.compare(value_start, value_end - value_start, "/") == 0) {
                out.replace(value_start, 1, junction);
                value_end = value_start + std::strlen(junction);
            } else {
                out.insert(value_start, junction);
                value_end += std::strlen(junction);
            }
            changed = true;
        }
        // Resuming at the end of the value keeps an equals sign inside it, as in "a=b=c", from
        // being taken for another pair.
        search = value_end;
    }
    return out;
}

}  // namespace

extern "C" {

void HTRWC_AddDomainPatterns(const char *domain, const char *replacement) {
    if (domain == nullptr || replacement == nullptr) return;
    auto *pair = static_cast<DomainPair *>(HTAlloc_calloc(1, sizeof(DomainPair)));
    if (pair == nullptr) return;
    // The pair keeps its own copies, which HTRWC_ClearDomainPatterns frees.
    pair->domain = HTAlloc_strdup(domain);
    pair->replacement = HTAlloc_strdup(replacement);
    pthread_mutex_lock(&patterns_mutex);
    if (patterns == nullptr) patterns = HTList_new(nullptr);
    if (patterns != nullptr) HTList_appendObject(patterns, pair, nullptr);
    pthread_mutex_unlock(&patterns_mutex);
}

void HTRWC_ClearDomainPatterns(void) {
    pthread_mutex_lock(&patterns_mutex);
    HTList *cursor = patterns;
    while (auto *pair = static_cast<DomainPair *>(HTList_nextObjectF(&cursor))) {
        // The strings go before the pair that points to them, and the list itself is deleted only
        // after the walk over it.
        HTAlloc_free(pair->domain);
        HTAlloc_free(pair->replacement);
        HTAlloc_free(pair);
    }
    HTList_delete(patterns, nullptr);
    patterns = nullptr;
    pthread_mutex_unlock(&patterns_mutex);
}

int HTRWC_HasDomainPatterns(void) { return patterns != nullptr && !HTList_isEmptyF(patterns); }

void HTRWC_SetCookieDomain(HTThdGlobals *record) {
    if (!HTRWC_HasDomainPatterns()) {
        HT_TRACE(HT_TRACE_proxy, "RW Cookie... No need to rewrite any Set-Cookie domain.\n");
        return;
    }
    for (int n = 0;; ++n) {
        char *value = HTClientRespHeaders_getNth("Set-Cookie", n, record);
        if (value == nullptr) break;
        bool changed = false;
        const std::string rewritten = rewrite_domains(value, changed);
        if (!changed) {
            // The trace gets a fixed placeholder, so the cookie value does not reach the trace
            // output.
            HT_TRACE(HT_TRACE_proxy, "RW Cookie... no match on Set-Cookie => %s <=.\n", "xxxx");
            continue;
        }
        HTClientRespHeaders_replaceHeaderValue("Set-Cookie", rewritten.c_str(), n, record);
        HT_TRACE(HT_TRACE_proxy, "RW Cookie... replace Set-Cookie[%d] to => %s <=.\n", n, "xxxx");
    }
}

void *HTRWC_junctionRewriteSetCookie(HTList *cookie_names, HTThdGlobals *record) {
    // Without a junction path there is nothing to insert. The result is null in every case, so it
    // tells the caller nothing about changes.
    if (record == nullptr || record->request.junction_path == nullptr) return nullptr;
    for (int n = 0;; ++n) {
        char *value = HTClientRespHeaders_getNth("Set-Cookie", n, record);
        if (value == nullptr) break;
        bool changed = false;
        const std::string rewritten = rewrite_junction(value, cookie_names, record->request.junction_path, changed);
        if (!changed) {
            HT_TRACE(HT_TRACE_proxy, "JRW Cookie... no match on Set-Cookie => %s <=.\n", "xxxx");
            continue;
        }
        HTClientRespHeaders_replaceHeaderValue("Set-Cookie", rewritten.c_str(), n, record);
        HT_TRACE(HT_TRACE_proxy, "JRW Cookie... replace Set-Cookie[%d] to => %s <=.\n", n, "xxxx");
    }
    return nullptr;
}

}  // extern "C"
