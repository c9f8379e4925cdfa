// The proxy host's 172 call-backs as the plug-in library calls them, on the
// request records of api_request.h. Slots the library never calls stay null.

#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "api_request.h"
#include "api_util.h"

// Fills a plug-in library's call-back table by slot number with functions that work on one
// request's host state. A slot finds that state through the record it is handed or, where its
// signature has no request, through the pointer kept under request_key for the current thread.
// Header slots read the received and origin lists, change the forwarded list in place, and queue
// response edits for later. Strings built for a plug-in come from the request's pool, so they last
// until the request is deleted. PluginHost_fillTable joins it all and copies some options as plain
// values, so the options must be set before it runs.
extern char **environ;

namespace proxyhost {

pthread_key_t request_key;

namespace {

using Req = void *;

// H gives the host's own state and R the record that plug-ins see. H passes null through, but many
// slots use its result at once, so they need a live request.
HostRequest *H(Req request) { return Host_of(request); }
HTAPIRequest *R(Req request) { return static_cast<HTAPIRequest *>(request); }

// Folds case and treats '_' as '-', so "CONTENT_TYPE" matches "Content-Type". The lengths are
// compared first, which lets the loop index both texts with one counter.
bool same_header(const std::string &a, const char *b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        auto fold = [](char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Removes one trailing colon, so "Via:" and "Via" are stored and matched alike. A null name
// becomes an empty text.
std::string without_colon(const char *name) {
    std::string text = name != nullptr ? name : "";
    if (!text.empty() && text.back() == ':') text.pop_back();
    return text;
}

// A list is a head node whose object stays unused; the elements start at its next, and an empty
// list is the head alone. Nothing sets next here, so the list code depends on the pool handing out
// zeroed memory.
HTAPIList *new_list(HostRequest *request) { return static_cast<HTAPIList *>(HostPool_alloc(request, sizeof(HTAPIList))); }
// Walks to the tail for each append, so order of insertion is kept and the searches below find the
// oldest match first. The list must already have its head node.
void list_append(HostRequest *request, HTAPIList *list, void *object) {
    HTAPIList *node = new_list(request);
    node->object = object;
    while (list->next != nullptr) list = list->next;
    list->next = node;
}

// ---- thread, trace, text

long s0_key() { return static_cast<long>(request_key); }
long s4_connections() { return 1; }
long s5_server_port(Req) { return TheHost().server_port; }
unsigned long s6_transactions() { return 0; }
unsigned long s7_kbytes() { return 0; }

// The copy comes from the heap, not the pool, so it is noted in heap_copies while a request is set
// for this thread. A null value is stored as an empty string.
void s10_heap_copy(char **field, const char *value) {
    HostRequest *request = H(pthread_getspecific(request_key));
    *field = strdup(value != nullptr ? value : "");
    if (request != nullptr) request->heap_copies.insert(*field);
}
const char *s12_value(const char *text) {
    while (text != nullptr && (*text == ' ' || *text == '\t')) ++text;
    return text;
}
// Null counts as an empty string on either side, so null and "" compare equal.
long s13_compare(const char *a, const char *b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : ""); }
long s14_ncase(const char *a, const char *b, long n) { return strncasecmp(a, b, static_cast<size_t>(n)); }
void s15_trace(FILE *, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    tvfprintf(stderr, format, arguments);
    va_end(arguments);
}
// The buffer must hold 33 bytes. The length leaves out the terminator: -120 writes "-120" and
// reports 4.
void s16_decimal(long value, char *buffer, long *length) {
    const int written = std::snprintf(buffer, 33, "%ld", value);
    if (length != nullptr) *length = written;
}
long s55_trace_level() { return tc[HT_TRACE_LEVEL_WORD]; }
void s56_set_trace_level(long level) { tc[HT_TRACE_LEVEL_WORD] = static_cast<int>(level); }
long s89_module(long module) { return HTTrace_module(static_cast<int>(module)); }
long s90_upper(long c) { return std::toupper(static_cast<int>(c)); }

// ---- pool

void *s46_alloc(long size, Req request) { return size > 0 ? HostPool_alloc(H(request), static_cast<size_t>(size)) : nullptr; }
char *s48_strdup(const char *text, Req request) { return text != nullptr ? HostPool_strdup(H(request), text) : nullptr; }
// One byte more than asked for is reserved, so binary data can also be read as a string. That last
// byte is not written here; it is zero only if the pool zeroes its memory.
char *s49_bytes(const char *bytes, long length, Req request) {
    auto *copy = static_cast<char *>(HostPool_alloc(H(request), static_cast<size_t>(length) + 1));
    if (length > 0) std::memcpy(copy, bytes, static_cast<size_t>(length));
    return copy;
}
char *s50_cat(const char *a, const char *b, Req request) {
    return HostPool_strdup(H(request), std::string(a != nullptr ? a : "") + (b != nullptr ? b : ""));
}
void *s51_calloc(long count, long size, Req request) {
    return count > 0 && size > 0 ? HostPool_alloc(H(request), static_cast<size_t>(count * size)) : nullptr;
}

// Atoms belong to the process, not to a request. Equal texts share one atom, so callers can
// compare atoms by pointer.
struct AtomTable {
    std::mutex mutex;
    std::map<std::string, HTAPIAtom *> atoms;
};
// The table is allocated once and not deleted, so atoms stay valid even while static objects are
// destroyed at exit. The reference points into the map: a new key starts as null and is filled
// under the same lock, so two threads cannot create two atoms for one text.
HTAPIAtom *s24_atom(const char *text) {
    static AtomTable *table = new AtomTable;
    std::lock_guard<std::mutex> lock(table->mutex);
    HTAPIAtom *&atom = table->atoms[text != nullptr ? text : ""];
    if (atom == nullptr) atom = new HTAPIAtom{nullptr, strdup(text != nullptr ? text : "")};
    return atom;
}

// ---- logs and time

void s23_log(long kind, const char *text, Req, long length) {
    Host &host = TheHost();
    // Kind 0 goes to the access log, 3 to the error log and any other number to the event log. A
    // log that is not open drops the entry silently.
    std::FILE *file = kind == 0 ? host.access_log : kind == 3 ? host.error_log : host.event_log;
    if (file == nullptr) return;
    std::lock_guard<std::mutex> lock(host.log_mutex);
    // Access entries are cut to the given length and need no terminator within it. The other kinds
    // ignore the length and must be null-terminated.
    if (kind == 0) {
        std::fprintf(file, "%.*s\n", static_cast<int>(length), text);
    } else {
        // One line per call, whether or not the text ends its line.
        std::fputs(text, file);
        // The test for empty text comes first, because the index of the last character would
        // otherwise fall before the start of the string.
        if (*text == '\0' || text[std::strlen(text) - 1] != '\n') std::fputc('\n', file);
    }
    std::fflush(file);
}
// The buffer must hold 40 bytes. The time is local, with its offset from UTC at the end.
void s92_stamp(char *buffer) {
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(buffer, 40, "%d/%b/%Y:%H:%M:%S %z", &local);
}
// The buffer must hold 44 bytes. Text and return value come from one clock reading, so they name
// the same second.
long s58_http_date(char *buffer) {
    const time_t now = std::time(nullptr);
    struct tm gmt;
    gmtime_r(&now, &gmt);
    std::strftime(buffer, 44, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    return static_cast<long>(now);
}
// Takes just the fixed HTTP form ending in GMT; null or text in another form gives -1. timegm
// reads the fields as UTC, where mktime would shift the result by the local time zone.
long s81_parse_date(const char *text) {
    struct tm parsed = {};
    if (text == nullptr || strptime(text, "%a, %d %b %Y %H:%M:%S GMT", &parsed) == nullptr) return -1;
    return static_cast<long>(timegm(&parsed));
}

// ---- request, URL, forwarding

void s17_take_url(Req request) {
    HTAPIRequest *record = R(request);
    // Only a URL with a scheme becomes the proxy path, and the pointer is shared, not copied. The
    // request counts as proxied in either case, which s72_proxy_access then reports.
    if (record->url != nullptr && std::strstr(record->url, "://") != nullptr) record->proxy_path = record->url;
    H(request)->proxied = true;
}
long s18_access(void *, Req request) {
    const char *url = R(request)->url != nullptr ? R(request)->url : "";
    // Plain, case-sensitive prefix match: an entry "/priv" also denies "/private", and an empty
    // entry would deny every URL.
    for (const std::string &prefix : TheHost().options.deny)
        if (std::strncmp(url, prefix.c_str(), prefix.size()) == 0) return 403;
    return 200;
}
long s54_run(void *, Req request) { return ForwardRequest(H(request)); }
const char *s19_method_name(long code) { return code > 0 ? HTMethod_name(static_cast<int>(code)) : nullptr; }
long s20_method_code(const char *name) { return HTMethod_enum(name); }
const char *s26_scheme(long scheme, Req) { return scheme == 2 ? "Basic" : nullptr; }

// Each header ends in CRLF, but no blank line closes the block. With no headers the result is
// empty, which s28_request_headers returns as "" and s95_response_headers turns into null.
std::string joined_headers(const HeaderList &headers) {
    std::string text;
    for (const auto &[name, value] : headers) text += name + ": " + value + "\r\n";
    return text;
}
const char *s28_request_headers(Req request) { return HostPool_strdup(H(request), joined_headers(H(request)->received)); }

// ---- user variables and lists

void s30_store(const char *name, const void *value, long length, Req request) {
    HostRequest *host = H(request);
    HTAPIdata *data = host->context.api_data;
    // Without plug-in data there is nowhere to keep a variable, so the value is dropped without an
    // error.
    if (data == nullptr) return;
    if (data->user_variables == nullptr) data->user_variables = new_list(host);
    void *copy = HostPool_alloc(host, static_cast<size_t>(length) + 1);
    if (length > 0) std::memcpy(copy, value, static_cast<size_t>(length));
    for (HTAPIList *node = data->user_variables->next; node != nullptr; node = node->next) {
        auto *entry = static_cast<HTAPIUserVar *>(node->object);
        if (std::strcmp(entry->name, name) == 0) {
            // Storing a known name again swaps the pointer and length. The old copy stays in the
            // pool until the request ends, so a pointer that s32_find gave out earlier remains
            // readable.
            entry->value = copy;
            entry->length = length;
            return;
        }
    }
    auto *entry = static_cast<HTAPIUserVar *>(HostPool_alloc(host, sizeof(HTAPIUserVar)));
    *entry = {HostPool_strdup(host, name), copy, length};
    list_append(host, data->user_variables, entry);
}
// On a miss the length is left untouched, so callers must test the returned pointer. The value
// found is the stored copy itself and must not be freed by the caller.
const void *s32_find(void *list, const char *name, long *length) {
    for (HTAPIList *node = list != nullptr ? static_cast<HTAPIList *>(list)->next : nullptr; node != nullptr; node = node->next) {
        auto *entry = static_cast<HTAPIUserVar *>(node->object);
        if (std::strcmp(entry->name, name) != 0) continue;
        if (length != nullptr) *length = entry->length;
        return entry->value;
    }
    return nullptr;
}
const char *s31_lookup(void *list, const char *name, Req) {
    long length = 0;
    return static_cast<const char *>(s32_find(list, name, &length));
}
void s33_release(void *, Req) {}
// The list is created on first use and the same head is returned afterwards, so lines added
// through s85_add gather in one place.
HTAPIList *s84_list(Req request) {
    HostRequest *host = H(request);
    if (host->record.header_list == nullptr) host->record.header_list = new_list(host);
    return host->record.header_list;
}
void s85_add(void *list, const char *line, Req request) {
    list_append(H(request), static_cast<HTAPIList *>(list), HostPool_strdup(H(request), line));
}
// Ignores case and returns the whole line, not the part after the prefix. The oldest matching line
// wins.
const char *s86_find_prefix(void *list, const char *prefix, long) {
    const size_t length = std::strlen(prefix);
    for (HTAPIList *node = list != nullptr ? static_cast<HTAPIList *>(list)->next : nullptr; node != nullptr; node = node->next)
        if (strncasecmp(static_cast<const char *>(node->object), prefix, length) == 0) return static_cast<const char *>(node->object);
    return nullptr;
}

// ---- variables' data

const char *s72_proxy_access(const char *, const char *, long, Req request) { return H(request)->proxied ? "YES" : "NO"; }
const char *s73_port(const char *url) {
    const char *host = url != nullptr ? std::strstr(url, "://") : nullptr;
    if (host == nullptr) return "80";
    host += 3;
    // The host part ends at the first '/', '?' or '#', and the colon is sought only before that
    // point. For "h:8080/a:b" after the scheme the port is "8080"; for "h/a:b" there is none and
    // the scheme's default is used.
    const char *end = host + std::strcspn(host, "/?#");
    const char *colon = static_cast<const char *>(std::memchr(host, ':', static_cast<size_t>(end - host)));
    if (colon == nullptr) return std::strncmp(url, "https:", 6) == 0 ? "443" : "80";
    char *port = HostPool_strdup(H(pthread_getspecific(request_key)), std::string(colon + 1, end));
    return port;
}
// Returns 0 on success and 1 on failure, when the address is left as it was. A port is cut from a
// private copy first, so "h:8080" is looked up as "h" and the caller's text is unchanged.
long s74_resolve(struct sockaddr_in *address, const char *host, Req) {
    std::string name = host;
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos) name.erase(colon);
    struct addrinfo hints = {}, *found = nullptr;
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid. The first address
    // found is used.
    hints.ai_family = AF_INET;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 1;
    *address = *reinterpret_cast<struct sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    return 0;
}
HTAPIList *s75_all_variables(void *, long, Req request) {
    HostRequest *host = H(request);
    HTAPIList *list = new_list(host);
    auto add = [&](const std::string &line) { list_append(host, list, HostPool_strdup(host, line)); };
    add(std::string("REMOTE_ADDR=") + host->connection.client_address);
    add(std::string("REQUEST_METHOD=") + (host->record.method_text != nullptr ? host->record.method_text : ""));
    add(std::string("QUERY_STRING=") + (host->record.query != nullptr ? host->record.query : ""));
    add("SERVER_PORT=" + std::to_string(TheHost().server_port));
    for (const auto &[name, value] : host->received) {
        // Turns a header name into its CGI form: "Accept-Language" becomes "HTTP_ACCEPT_LANGUAGE".
        // A header received twice gives two lines.
        std::string key = "HTTP_";
        for (char c : name) key += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The two headers that carry credentials are left out of the list handed to the plug-in.
        if (key == "HTTP_AUTHORIZATION" || key == "HTTP_PROXY_AUTHORIZATION") continue;
        add(key + "=" + value);
    }
    return list;
}
long s78_client_port(Req request) { return H(request)->client_port; }
void s79_nothing(Req) {}
// Text that does not start with a number gives 0, as null does, and s88_error_name reads 0 as
// "OK".
long s87_error_code(const char *name) { return name != nullptr ? std::atol(name) : 0; }
const char *s88_error_name(long code) { return code == 0 ? "OK" : "ERROR"; }
const char *s91_reason(long code) {
    switch (code) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 412: return "Precondition Failed";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        default: return "Unknown";
    }
}
const char *s96_rule_file(Req) { return TheHost().options.rule_file.c_str(); }

// ---- response line and headers

std::string origin_header(HostRequest *host, const char *name) {
    for (const auto &[key, value] : host->origin_headers)
        if (same_header(key, name)) return value;
    return {};
}
const char *pool_or_null(HostRequest *host, const std::string &text) { return text.empty() ? nullptr : HostPool_strdup(host, text); }
const char *s95_response_headers(Req request) { return pool_or_null(H(request), joined_headers(H(request)->origin_headers)); }
const char *s99_response_header(const char *name, Req request) { return pool_or_null(H(request), origin_header(H(request), name)); }
const char *s100_response_reason(Req request) { return pool_or_null(H(request), H(request)->origin_reason); }
// An origin status of 0 means no status is recorded, so the plug-in gets null and not the text
// "0".
const char *s102_response_status(Req request) {
    return H(request)->origin_status != 0 ? HostPool_strdup(H(request), std::to_string(H(request)->origin_status)) : nullptr;
}
// Returns what follows the first semicolon with its leading space kept: "text/html; charset=utf-8"
// gives " charset=utf-8". A type without parameters gives null.
const char *s106_response_parameters(Req request) {
    const std::string type = origin_header(H(request), "Content-Type");
    const size_t semicolon = type.find(';');
    return semicolon == std::string::npos ? nullptr : HostPool_strdup(H(request), type.substr(semicolon + 1));
}
void s101_status(long code, const char *reason, long length, Req request) {
    HTAPIRequest *record = R(request);
    // Code 0 and a null reason each mean "leave as it is", so either can be set alone. The record
    // shows the new values to plug-ins, while the host's edit fields keep them apart from the
    // origin's answer.
    if (code != 0) record->status = H(request)->status_edit = code;
    if (reason != nullptr) {
        H(request)->reason_edit.assign(reason, static_cast<size_t>(length));
        record->reason = HostPool_strdup(H(request), H(request)->reason_edit);
    }
}
// Only queues the edit, in call order; nothing is merged or replaced here. Slots 103 and 104 both
// lead here, so the mode is the only thing that can tell their edits apart.
void s103_response_header(const char *name, const char *value, long mode, Req request) {
    H(request)->edits.push_back({without_colon(name), value != nullptr ? value : "", mode});
}
void s107_parameters(const char *value, Req request) {
    H(request)->edits.push_back({"Content-Type-Parameters", value != nullptr ? value : "", 1});
}
// Gives the whole "Name: value" line in the spelling received, where s99_response_header gives the
// value alone. It searches the received headers, so changes to the forwarded ones do not show.
const char *s117_request_header(const char *name, long, Req request) {
    for (const auto &[key, value] : H(request)->received)
        if (same_header(key, name)) return HostPool_strdup(H(request), key + ": " + value);
    return nullptr;
}
const char *s124_response_header(const char *name, long, Req request) { return s99_response_header(name, request); }

// Forwarded request headers.
unsigned long erase_all(HeaderList &headers, const std::string &name) {
    unsigned long count = 0;
    for (auto at = headers.begin(); at != headers.end();) {
        // erase returns the position after the removed header, so the iterator moves on only in
        // the other branch. Stepping in both would skip a header and could run past the end.
        if (same_header(at->first, name.c_str())) at = headers.erase(at), ++count;
        else ++at;
    }
    return count;
}
unsigned long s120_delete(const char *name, Req request) { return erase_all(H(request)->forwarded, without_colon(name)); }
// Every header of that name gets the value: two "Via" headers both change and the result is 2. The
// value must not be null, because it is assigned to a std::string.
unsigned long s121_replace_existing(const char *name, const char *value, Req request) {
    unsigned long count = 0;
    for (auto &[key, text] : H(request)->forwarded)
        if (same_header(key, without_colon(name).c_str())) text = value, ++count;
    return count;
}
void s123_add(const char *name, const char *value, Req request) { H(request)->forwarded.emplace_back(without_colon(name), value); }
// A count of 0 means the name was absent, and only then is a header added. This keeps a
// replacement from creating a duplicate.
void s122_replace_or_add(const char *name, const char *value, Req request) {
    if (s121_replace_existing(name, value, request) == 0) s123_add(name, value, request);
}
long s118_replace_delete(const char *name, long, Req request) { return static_cast<long>(s120_delete(name, request)); }
long s119_replace(const char *name, const char *value, long, Req request) {
    s122_replace_or_add(name, value, request);
    return 0;
}

// The new entity tag meets the request's conditions unless If-None-Match
// names it (or is "*") or If-Match names others.
bool tag_listed(const std::string &list, const char *tag) {
    // A text search rather than a parse of the list: the tag "x1" with its quotes is also found in
    // W/"x1", so weak forms match too.
    return list.find('*') != std::string::npos || list.find(tag) != std::string::npos;
}
long s77_etag_ok(const char *tag, Req request) {
    HostRequest *host = H(request);
    for (const auto &[name, value] : host->received) {
        if (same_header(name, "If-None-Match") && tag_listed(value, tag)) return 0;
        if (same_header(name, "If-Match") && !tag_listed(value, tag)) return 0;
    }
    return 1;
}

// ---- warnings, no-transform

const char *s112_host_name() { return "proxyhost"; }
// The text and the agent are taken by length and need no terminator; the code and the date must
// have one. The line is returned without a CRLF.
char *s113_warning(const char *code, const char *text, long length, const char *agent, long agent_length,
                   const char *date, Req request) {
    return HostPool_strdup(H(request), std::string("Warning: ") + code + " " + std::string(agent, static_cast<size_t>(agent_length)) +
                                           " \"" + std::string(text, static_cast<size_t>(length)) + "\" \"" + date + "\"");
}
long s114_warnings_wanted() { return 1; }
void s115_list_built(Req) {}
long s116_cache_control(const char *directive, Req request) {
    // The directive is sought as case-sensitive text within the value, so "max-age" is found in
    // "max-age=60".
    for (const auto &[name, value] : H(request)->received)
        if (same_header(name, "Cache-Control") && value.find(directive) != std::string::npos) return 1;
    return 0;
}
void *s98_header_record(Req request) { return HostPool_alloc(H(request), 8 * sizeof(long)); }

// ---- credentials

long s44_check(long scheme, const char *credentials, Req) {
    if (scheme != 2 || credentials == nullptr) return 0;
    const std::string decoded = Base64_decode(credentials);
    // Judges the form alone: there must be a colon with at least one character before it. Decoded
    // "bob:x" gives 1, while ":x" and "bob" give 0.
    return decoded.find(':') != std::string::npos && decoded.find(':') > 0 ? 1 : 0;
}

// ---- body

const char *s45_read(void *input, long *length) {
    // The length goes in as the size wanted and comes out as the size obtained. It passes through
    // an int because the socket call takes one, so it must fit in that type.
    int size = static_cast<int>(*length);
    char *block = HTInputSocket_getBlock(static_cast<HTInputSocket *>(input), &size);
    *length = size;
    // The call-back receives only the input, so the request to charge is taken from the thread.
    // The count must follow the read, or these bytes would wait for the next call.
    CountClientBytes(H(pthread_getspecific(request_key)));
    return block;
}
long s127_read_byte(void *input) {
    const long c = HTInputSocket_getCharacter(static_cast<HTInputSocket *>(input));
    CountClientBytes(H(pthread_getspecific(request_key)));
    return c;
}
void s94_pre_body(void *, Req) {}

// ---- response output, files and CGI

void s8_copy_file(long, FILE *file, HTStream *stream, Req) {
    // Copies from the file's current position to its end in blocks of up to 16384 bytes. It
    // neither closes the file nor ends the stream; both stay with the caller.
    char buffer[16384];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) stream->isa->write(stream, buffer, static_cast<int>(count));
}
void *s42_format(const char *file_name, char **type, char **encoding, Req request) {
    // The last dot decides, and the match is case-sensitive: "a.b.html" is HTML, while "a.HTML"
    // and a name without a dot are plain text. The type handed back is a string constant, so it
    // must not be changed or freed.
    const char *dot = file_name != nullptr ? std::strrchr(file_name, '.') : nullptr;
    const char *kind = dot != nullptr && (std::strcmp(dot, ".html") == 0 || std::strcmp(dot, ".htm") == 0) ? "text/html" : "text/plain";
    if (type != nullptr) *type = const_cast<char *>(kind);
    if (encoding != nullptr) *encoding = nullptr;
    // Asking for the format also queues the Content-Type edit, so calling this twice queues it
    // twice.
    H(request)->edits.push_back({"Content-Type", kind, 1});
    return s24_atom(kind);
}
HTStream *s43_output(void *, void *, Req request) { return ResponseChain(H(request)); }

// Starts the script and returns a stream on its standard output, or null if it cannot start. Each
// success must be followed by s53_close_cgi, which reaps the process; the request holds only one
// script at a time.
FILE *s9_run_cgi(void *, Req request) {
    HostRequest *host = H(request);
    const char *script = host->record.script_name;
    if (script == nullptr) return nullptr;
    // A script that cannot be read as a file cannot run: the shell would
    // only say so on its standard error and leave an empty output.
    const int file = ::open(script, O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    // Opening a directory for reading can succeed, so the type is tested as well.
    const bool readable = file >= 0 && ::fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    if (file >= 0) ::close(file);
    if (!readable) return nullptr;
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of any other program started meanwhile. A stray write
    // end would stop the reader from ever seeing the end of the output. The dup2 action below
    // gives the script its own copy as descriptor 1.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // The script finds an empty standard input instead of sharing the host's, so it cannot wait on
    // it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The script gets only these entries; nothing of the host's own environment is passed on.
    std::vector<std::string> environment = {"GATEWAY_INTERFACE=CGI/1.1", "PATH=/usr/bin:/bin",
                                            std::string("REQUEST_METHOD=") + (host->record.method_text ? host->record.method_text : "GET"),
                                            std::string("QUERY_STRING=") + (host->record.query ? host->record.query : ""),
                                            std::string("REMOTE_ADDR=") + host->connection.client_address};
    std::vector<char *> envp;
    // The pointers refer to the strings in the vector, so it must not grow or change between here
    // and the spawn.
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The script runs under /bin/sh with its path as the only argument: no
    // text of the request reaches a command line.
    char shell[] = "/bin/sh";
    std::string path = script;
    char *argv[] = {shell, path.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp.data());
    // The host's write end is closed on success as well as on failure. While it stayed open,
    // reading the output would block instead of ending when the script exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        return nullptr;
    }
    host->cgi_pid = pid;
    host->cgi_output = fdopen(pipe_fds[0], "r");
    return host->cgi_output;
}
void s53_close_cgi(FILE *file, Req request) {
    HostRequest *host = H(request);
    // The read end is closed before the wait. A script still writing into a full pipe then fails
    // and can end; in the other order both sides could wait for each other.
    if (file != nullptr) std::fclose(file);
    if (host->cgi_pid > 0) {
        int status = 0;
        waitpid(host->cgi_pid, &status, 0);
        // Marks the process as reaped, so a second call does not wait on a number the system may
        // have given to another process.
        host->cgi_pid = -1;
    }
    host->cgi_output = nullptr;
}
void s41_restart(long) { ErrorLog("Host........ restart asked by a plug-in.\n"); }
void s76_label(const char *label, Req request) { H(request)->pics_label = label != nullptr ? label : ""; }

// ---- encodings, digest

void s59_md4_init(void *context) { Md4_init(static_cast<Md4 *>(context)); }
// The context is the caller's memory and must have room for an Md4. Slot 59 must prepare it before
// any data is added, and slot 61 ends the run.
void s60_md4_update(void *context, const char *data, long length) {
    Md4_update(static_cast<Md4 *>(context), reinterpret_cast<const unsigned char *>(data), static_cast<size_t>(length));
}
void s61_md4_final(unsigned char *digest, void *context) { Md4_final(static_cast<Md4 *>(context), digest); }
// RFC 1924: the 128 bits as 20 base-85 digits, most significant first.
void s62_base85(const unsigned char *digest, long, char *buffer) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";
    // The division below destroys its number, so it works on a copy of the digest. Twenty digits
    // are enough because 85 to the power 20 is larger than 2 to the power 128. The buffer needs 21
    // bytes.
    unsigned char number[16];
    std::memcpy(number, digest, 16);
    // Each pass divides the whole number by 85, and the remainder is its lowest digit, so the
    // buffer fills from the right. A number of 100 leaves 15 ("F") with quotient 1, then 1, then
    // zeros: eighteen "0" and "1F".
    for (int place = 19; place >= 0; --place) {
        unsigned remainder = 0;
        for (unsigned char &byte : number) {
            // Long division from the top byte down. The remainder is at most 84, so the value is
            // at most 84 * 256 + 255 = 21759, and its quotient of 255 still fits a byte.
            const unsigned value = (remainder << 8) | byte;
            byte = static_cast<unsigned char>(value / 85);
            remainder = value % 85;
        }
        buffer[place] = digits[remainder];
    }
    buffer[20] = '\0';
}
void s65_encode(void *, void *, void *) {}
void s66_decode(void *, void *, void *) {}

// ---- cache queries, variants, groups

long s64_peek(void *, void *, Req) { return 0; }
long s126_cacheable(Req, const char *url, long) { return url != nullptr && std::strncmp(url, "http://", 7) == 0 ? 1 : 0; }
long s154_invalidate(Req, const char *) { return 0; }
long s156_owner(Req, const char *, void *) { return 0; }
long s111_variant_insert(const char *, const char *, const char *, const char *, Req) { return 0; }
long s125_variant_find(const char *, const char *, const char *, Req) { return 0; }

// ---- asynchronous requests

long s157_async(void *description, Req) {
    auto *async = static_cast<HTAsyncRequest *>(description);
    // Returns 0 before any thread starts when there is no URL or no completion call, so the caller
    // must not wait for one. A return of 1 means only that the fetch was started.
    if (async->url == nullptr || TheLibrary().async_done == nullptr) return 0;
    // The description is used by pointer after this call returns, so it must live until async_done
    // is called. The status is written first because completion may read it. The new thread has no
    // request under request_key.
    std::thread([async] {
        async->status = HostFetchStatus(async->url);
        TheLibrary().async_done(async->async);
    }).detach();
    return 1;
}

// ---- URL rewriting (off in this host)

long s166_rewrite_switch(Req) { return 0; }
long s168_tag_length(Req) { return 0; }
void s165_set_switch(long, Req) {}
void s169_reset(Req) {}
const char *s170_unrewrite(const char *url, Req) { return url; }

}  // namespace

// These two lend the slot functions, which are private to this file, to the rest of the host.
HTAPIAtom *HostAtom(const char *text) { return s24_atom(text); }
const char *HostReason(long status) { return s91_reason(status); }

void PluginHost_fillTable(HTAPIcallbacks table) {
    // Clears the whole table first, so a slot not set below is null and not a stray pointer.
    // HTAPIcallbacks has to be an array type for its sizeof to cover every slot.
    std::memset(table, 0, sizeof(HTAPIcallbacks));
    // The cast drops the function's signature, so the compiler cannot notice a wrong slot number
    // or parameter type. When a function changes, its signature must still match what the library
    // calls through that slot.
    auto put = [&](int slot, auto function) { table[slot] = reinterpret_cast<HTAPIcallback>(function); };
    put(0, s0_key);
    put(4, s4_connections);
    put(5, s5_server_port);
    put(6, s6_transactions);
    put(7, s7_kbytes);
    put(8, s8_copy_file);
    put(9, s9_run_cgi);
    put(10, s10_heap_copy);
    put(12, s12_value);
    put(13, s13_compare);
    put(14, s14_ncase);
    put(15, s15_trace);
    put(16, s16_decimal);
    put(17, s17_take_url);
    put(18, s18_access);
    put(19, s19_method_name);
    put(20, s20_method_code);
    put(23, s23_log);
    put(24, s24_atom);
    put(26, s26_scheme);
    put(28, s28_request_headers);
    put(30, s30_store);
    put(31, s31_lookup);
    put(32, s32_find);
    put(33, s33_release);
    put(41, s41_restart);
    put(42, s42_format);
    put(43, s43_output);
    put(44, s44_check);
    put(45, s45_read);
    put(46, s46_alloc);
    put(48, s48_strdup);
    put(49, s49_bytes);
    put(50, s50_cat);
    put(51, s51_calloc);
    put(53, s53_close_cgi);
    put(54, s54_run);
    put(55, s55_trace_level);
    put(56, s56_set_trace_level);
    put(58, s58_http_date);
    put(59, s59_md4_init);
    put(60, s60_md4_update);
    put(61, s61_md4_final);
    put(62, s62_base85);
    put(64, s64_peek);
    put(65, s65_encode);
    put(66, s66_decode);
    put(72, s72_proxy_access);
    put(73, s73_port);
    put(74, s74_resolve);
    put(75, s75_all_variables);
    put(76, s76_label);
    put(77, s77_etag_ok);
    put(78, s78_client_port);
    put(79, s79_nothing);
    put(80, s79_nothing);
    put(81, s81_parse_date);
    put(84, s84_list);
    put(85, s85_add);
    put(86, s86_find_prefix);
    put(87, s87_error_code);
    put(88, s88_error_name);
    put(89, s89_module);
    put(90, s90_upper);
    put(91, s91_reason);
    put(92, s92_stamp);
    put(94, s94_pre_body);
    put(95, s95_response_headers);
    put(96, s96_rule_file);
    put(98, s98_header_record);
    put(99, s99_response_header);
    put(100, s100_response_reason);
    put(101, s101_status);
    put(102, s102_response_status);
    put(103, s103_response_header);
    put(104, s103_response_header);
    put(106, s106_response_parameters);
    put(107, s107_parameters);
    put(111, s111_variant_insert);
    put(112, s112_host_name);
    put(113, s113_warning);
    put(114, s114_warnings_wanted);
    put(115, s115_list_built);
    put(116, s116_cache_control);
    put(117, s117_request_header);
    put(118, s118_replace_delete);
    put(119, s119_replace);
    put(120, s120_delete);
    put(121, s121_replace_existing);
    put(122, s122_replace_or_add);
    put(123, s123_add);
    put(124, s124_response_header);
    put(125, s125_variant_find);
    put(126, s126_cacheable);
    put(127, s127_read_byte);
    put(154, s154_invalidate);
    put(156, s156_owner);
    put(157, s157_async);
    put(165, s165_set_switch);
    put(166, s166_rewrite_switch);
    put(168, s168_tag_length);
    put(169, s169_reset);
    put(170, s170_unrewrite);
    // Runs after the entries above, so whatever it sets replaces them.
    FillCacheSlots(table);
    // Data words: the server's name, version, protocol and level, its thread
    // limit and the QoS switch.
    static const char software[] = "proxyhost", version[] = "1.0", protocol[] = "HTTP/1.1", level[] = "test";
    // The texts are static because the table keeps only their addresses, which must outlast this
    // call.
    table[37] = reinterpret_cast<HTAPIcallback>(const_cast<char *>(software));
    table[38] = reinterpret_cast<HTAPIcallback>(const_cast<char *>(version));
    table[39] = reinterpret_cast<HTAPIcallback>(const_cast<char *>(protocol));
    table[40] = reinterpret_cast<HTAPIcallback>(const_cast<char *>(level));
    // The number itself is stored in the word, not an address, so these two slots must not be
    // called or followed. A later change to the options does not reach a table already filled.
    table[153] = reinterpret_cast<HTAPIcallback>(static_cast<long>(TheHost().options.threads));
    table[155] = reinterpret_cast<HTAPIcallback>(static_cast<long>(TheHost().options.qos_control ? 1 : 0));
}

}  // namespace proxyhost
