// Alternate server lists of a request, kept in the per-thread record.

#include <cstring>
#include <string>

#include "library/core/thread_record.h"
#include "library/memory/mem_pool.h"
#include "library/request/server_pref.h"

namespace {

// Holds the alternate servers of one request and hands them out one at a time, joined to the
// request's path. utilServerPref_createList adds the schemes, copies the text with HTMemPool_copy
// and puts the cursor at its start. next_entry then cuts that list in place, writing a zero byte
// over the space after an entry, and moves the cursor on, so the list changes as it is read.
// utilServerPref_getList puts the spaces back in its copy while inUse is set. With a null record
// the functions change nothing and give an empty answer.
ServerPrefState *state_of(HTThdGlobals *record) { return record != nullptr ? &record->server_pref : nullptr; }

// "https://" for a port of exactly 443 or 9443 after the first ":", else "http://".
const char *scheme_for(const std::string &entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return "http://";
    const std::string port = entry.substr(colon + 1);
    return port == "443" || port == "9443" ? "https://" : "http://";
}

// Every alternate without "://" gets a scheme prefix of its own, so that none
// is taken for a local path.
std::string with_schemes(const char *text) {
    std::string out;
    const char *p = text;
    while (*p != '\0') {
        if (*p == ' ') {
            out += *p++;
            continue;
        }
        const char *end = std::strchr(p, ' ');
        const std::string entry = end != nullptr ? std::string(p, end) : std::string(p);
        if (entry.find("://") == std::string::npos) out += scheme_for(entry);
        out += entry;
        p += entry.size();
    }
    return out;
}

char *next_entry(char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char *p = *cursor;
    while (*p == ' ') ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char *start = p;
    while (*p != '\0' && *p != ' ') ++p;
    // Step past the new zero byte, or the next call would take it for the end of the list. After
    // the last entry there is no space, so the cursor stays on the terminator and the next call
    // returns null.
    if (*p == ' ') *p++ = '\0';
    *cursor = p;
    return start;
}

}  // namespace

extern "C" {

void utilServerPref_initialize(HTThdGlobals *record) {
    if (ServerPrefState *state = state_of(record)) *state = ServerPrefState{};
}

void utilServerPref_createList(const char *text, HTThdGlobals *record) {
    ServerPrefState *state = state_of(record);
    if (state == nullptr || text == nullptr) return;
    const std::string list = with_schemes(text);
    state->list = HTMemPool_copy(list.data(), list.size(), record);
    state->cursor = state->list;
    state->length = static_cast<int>(list.size());
    state->registered = 1;
}

char *utilServerPref_getNext(char **holder) { return next_entry(holder); }

char *utilServerPref_getNextURL(HTThdGlobals *record) {
    ServerPrefState *state = state_of(record);
    if (state == nullptr) return nullptr;
    char *alternate = next_entry(&state->cursor);
    if (alternate == nullptr) return nullptr;
    const char *url = record->request.request_url;
    const char *scheme_end = url != nullptr ? std::strstr(url, "://") : nullptr;
    // Start after "://", or the search would find one of its slashes.
    const char *path = scheme_end != nullptr ? std::strchr(scheme_end + 3, '/') : nullptr;
    if (path == nullptr) return nullptr;
    return HTMemPool_cat(alternate, path, record);
}

char *utilServerPref_getList(HTThdGlobals *record) {
    ServerPrefState *state = state_of(record);
    if (state == nullptr || !state->registered || state->list == nullptr) return nullptr;
    char *copy = HTMemPool_copy(state->list, state->length, record);
    // The loop counts to length because a string function would stop at the first cut.
    if (state->inUse)
        for (int i = 0; i < state->length; ++i)
            if (copy[i] == '\0') copy[i] = ' ';
    return copy;
}

int utilServerPref_isEmpty(HTThdGlobals *record) {
    ServerPrefState *state = state_of(record);
    if (state == nullptr || state->cursor == nullptr) return 1;
    // Starts at the cursor, so a list whose entries have all been taken counts as empty although
    // its text is still there.
    for (const char *p = state->cursor; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) > 32) return 0;
    return 1;
}

int utilServerPref_registered(HTThdGlobals *record) { return state_of(record) != nullptr && record->server_pref.registered; }
int utilServerPref_isset(HTThdGlobals *record) { return state_of(record) != nullptr && record->server_pref.inUse; }
void utilServerPref_set(HTThdGlobals *record) {
    if (state_of(record) != nullptr) record->server_pref.inUse = 1;
}
void utilServerPref_reset(HTThdGlobals *record) {
    if (state_of(record) != nullptr) record->server_pref.inUse = 0;
}
void utilServerPref_hostDefer(int value, HTThdGlobals *record) {
    if (state_of(record) != nullptr) record->server_pref.hostDeferred = value;
}
int utilServerPref_isHostDeferred(HTThdGlobals *record) {
    return state_of(record) != nullptr && record->server_pref.hostDeferred;
}

}  // extern "C"
