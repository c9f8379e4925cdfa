// exec_extract: a variable name turned into its value from the proxy's
// records, its call-back table and fixed texts. A normalised name is first
// looked up among the named rows, then among the prefix rows in order; a name
// no row claims is a user variable.

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "internal.h"

extern "C" {
// The scanner receives its result record as a plain pointer, so the compiler cannot check that
// UrlParts has the layout it writes.
void HTParse_scan(char *text, void *parts, int length);
char *HTInetString(const struct sockaddr_in *address, char *buffer);
}

namespace vorvane {
namespace {

// The order of these five pointers is part of the contract with HTParse_scan. Callers zero the
// record first, so that a part the scanner does not set reads as null.
struct UrlParts {
    char *scheme, *host, *absolute, *relative, *fragment;
};

using Name = std::string_view;

// substr cuts at the end of a short name, so a name shorter than the prefix compares unequal and
// nothing is read out of range.
bool starts(Name name, Name prefix) { return name.substr(0, prefix.size()) == prefix; }
bool any_of(Name name, std::initializer_list<Name> names) {
    for (Name candidate : names)
        if (name == candidate) return true;
    return false;
}

// For some slots the table entry is the value itself and not a function to call. This reads such
// an entry as text and gives null while no table is installed.
const char *word_text(int slot) { return all_api_callbacks != nullptr ? reinterpret_cast<const char *>(all_api_callbacks[slot]) : nullptr; }
// Same reading of an entry as a number, with 0 standing in when there is no table.
long word_value(int slot) { return all_api_callbacks != nullptr ? reinterpret_cast<long>(all_api_callbacks[slot]) : 0; }

// The longest 64-bit long takes 20 characters with its sign, plus the NUL, so 24 is enough.
char *decimal(long value, HTAPIRequest *request) { return PoolFormat(request, 24, "%ld", value); }

// Has slot 16 write the number instead of formatting it here. The buffer is zeroed and its last
// byte set again afterwards, so the text ends within 33 bytes.
char *slot16_decimal(long value, HTAPIRequest *request) {
    auto *buffer = static_cast<char *>(PoolCalloc(1, 33, request));
    if (buffer == nullptr) return nullptr;
    long length = 0;
    Slot<void>(16, value, buffer, &length);
    buffer[32] = '\0';
    return buffer;
}

// Returns false when the name's row exists and yields nothing; *out is set
// when it yields a value; matched tells whether any row claimed the name.
struct Result {
    // True with a null value means the name is known but has nothing to show now. That stops the
    // search, whereas false lets ExecExtract go on to the user variables.
    bool matched = false;
    char *value = nullptr;
};

// Wraps a value already made for this request; null is allowed and means known but empty.
Result yes(char *value) { return {true, value}; }
// Passes on text without copying it. The cast just fits the result type: the text may be shared,
// so callers must not write to it.
Result direct(const char *value) { return {true, const_cast<char *>(value)}; }

// Which of the three authentication cases the request is in.
enum class AuthCase { None, First, Second };
// Decides by the step and the first error code. Steps 0 and 12 and code -1 give None; codes 1, 6
// and 30 give First; other codes give Second. AUTH_TYPE, AUTH_STRING and PROXY_ACCESS all rely on
// this one decision, so they agree with each other.
AuthCase auth_case(HTAPIRequest *request) {
    const long step = Step(request);
    if (step == 0 || step == 12 || request->error_code[0] == -1) return AuthCase::None;
    const long code = request->error_code[0];
    return code == 1 || code == 6 || code == 30 ? AuthCase::First : AuthCase::Second;
}

// A length counts as known when it is positive or a content type is present. So 120 gives "120",
// and 0 with a type gives "0". Without a type, 0 gives "0" just for method code 3 and null for the
// rest.
char *content_length_text(HTAPIRequest *request) {
    HTAPIProtocol *protocol = Protocol(request);
    if (protocol == nullptr) return nullptr;
    if (protocol->content_length > 0 || protocol->content_type != nullptr) return decimal(protocol->content_length, request);
    if (protocol->content_length == 0 && protocol->method[0] == 3) return PoolStrdup("0", request);
    return nullptr;
}

// The type in the protocol record wins; the one set by the plug-in is used when the record is
// absent or has none.
char *content_type_text(HTAPIRequest *request) {
    HTAPIProtocol *protocol = Protocol(request);
    if (protocol != nullptr && protocol->content_type != nullptr) return PoolStrdup(AtomName(protocol->content_type), request);
    if (request->plugin_content_type != nullptr) return PoolStrdup(AtomName(request->plugin_content_type), request);
    return nullptr;
}

// Serves the plain names and also their HTTP_ forms, which http_family passes on with the prefix
// removed. A name that belongs in both places has to be added here, in the named rows and in
// http_family's list.
Result content_rows(Name n, HTAPIRequest *request) {
    HTAPIProtocol *protocol = Protocol(request);
    if (n == "CONTENT_TYPE" || n == "REQUEST_CONTENT_TYPE") return yes(content_type_text(request));
    if (n == "CONTENT_LENGTH" || n == "REQUEST_CONTENT_LENGTH") return yes(content_length_text(request));
    if (n == "CONTENT_TYPE_PARAMETERS" || n == "CONTENT_CHARSET")
        return yes(protocol != nullptr ? PoolStrdup(protocol->content_type_parameters, request) : nullptr);
    if (n == "CONTENT_ENCODING")
        return yes(protocol != nullptr ? PoolStrdup(AtomName(protocol->content_encoding), request) : nullptr);
    if (n == "ACCEPT_RANGES")
        return yes(PoolStrdup(request->context->accept_ranges != nullptr ? request->context->accept_ranges : "bytes",
                              request));
    // A time of -1 marks the date as not set, and the text beside it is then not used.
    // LAST_MODIFIED follows the same rule.
    if (n == "EXPIRES") return yes(request->expires_time != -1 ? PoolStrdup(request->expires_text, request) : nullptr);
    if (n == "LAST_MODIFIED")
        return yes(request->last_modified_time != -1 ? PoolStrdup(request->last_modified_text, request) : nullptr);
    // Reached when no name above matched; the empty Result tells the caller that the name is not
    // claimed.
    return {};
}

// The proxy's side: call-back answers for the forwarded request and its response.
Result proxy_family(Name n, const char *name, long name_length, long flags, HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Looking up proxy headers\n");
    // Six is the length of "PROXY_". The prefix row has already made sure that at least one
    // character follows it.
    const Name suffix = n.substr(6);
    void *handle = request;
    if (suffix == "METHOD") {
        // The method is read from the plug-in's API data, so without that record the name is known
        // but empty.
        HTAPIdata *data = ApiData(request);
        return direct(data != nullptr ? Slot<const char *>(19, data->method_override) : nullptr);
    }
    if (suffix == "RESPONSE" || suffix == "STATUS") return direct(Slot<const char *>(102, handle));
    if (suffix == "HEADERS") return direct(Slot<const char *>(95, handle));
    if (suffix == "REASON") return direct(Slot<const char *>(100, handle));
    if (suffix == "CONTENT_CHARSET" || suffix == "CONTENT_TYPE_PARAMETERS") return direct(Slot<const char *>(106, handle));
    // These suffixes are translated to the header's own spelling before slot 99 is asked:
    // PROXY_USER_AGENT asks for "User-Agent".
    static const std::pair<Name, const char *> headers[] = {
        {"CONTENT_TYPE", "Content-Type"},         {"CONTENT_LENGTH", "Content-Length"},
        {"USER_AGENT", "User-Agent"},             {"CONTENT_ENCODING", "Content-Encoding"},
        {"LAST_MODIFIED", "Last-Modified"},       {"ACCEPT_RANGES", "Accept-Ranges"},
        {"WWW_AUTHENTICATE", "WWW-Authenticate"}};
    for (const auto &[key, header] : headers)
        if (suffix == key) return direct(Slot<const char *>(99, header, handle));
    // Other suffixes are taken from the name as the caller gave it, not from the normalised form.
    // The copy adds the NUL that the slot's text argument needs.
    char *header = PoolCopy(name + 6, name_length - 6, request);
    if (header == nullptr) return yes(nullptr);
    Trace("plug-in..... HTTPD_extract()...  looking for \"%s\" in the response headers\n", header);
    return direct(Slot<const char *>(124, header, flags, handle));
}

// Answers from the request's own fields where it can and asks the host for a header line
// otherwise. Every path returns a claimed result, so an HTTP_ name with no header behind it does
// not fall through to the user variables.
Result http_family(Name n, const char *name, long name_length, long flags, HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Looking in request headers...\n");
    const Name suffix = n.substr(5);
    if (suffix == "RESPONSE" || suffix == "STATUS") return yes(decimal(request->status, request));
    if (suffix == "REASON") return yes(PoolStrdup(request->reason, request));
    if (suffix == "HEADERS") return direct(Slot<const char *>(28, static_cast<void *>(request)));
    if (suffix == "HOST") {
        HTAPIProtocol *protocol = Protocol(request);
        return yes(protocol != nullptr ? PoolStrdup(protocol->host, request) : nullptr);
    }
    if (suffix == "USER_AGENT") return yes(PoolStrdup(request->user_agent, request));
    // The names listed here must all be known to content_rows; one that is not would come back
    // unclaimed.
    if (any_of(suffix, {"CONTENT_TYPE", "CONTENT_TYPE_PARAMETERS", "CONTENT_CHARSET", "CONTENT_ENCODING",
                        "CONTENT_LENGTH", "EXPIRES", "LAST_MODIFIED", "ACCEPT_RANGES"}))
        return content_rows(suffix, request);
    // Names given with a length are copied with a NUL before the host's look-up.
    char *header_name = PoolCopy(name + 5, name_length - 5, request);
    if (header_name == nullptr) return yes(nullptr);
    // The host returns a whole header line, so the name and the colon have to be cut off. A line
    // without a colon yields no value.
    const char *line = Slot<const char *>(117, static_cast<const char *>(header_name), flags, static_cast<void *>(request));
    if (line == nullptr) return yes(nullptr);
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr) return yes(nullptr);
    // Only the first colon divides the line, so a value such as "host:8080" keeps its own.
    const char *value = Slot<const char *>(12, colon + 1);
    return yes(value != nullptr ? PoolStrdup(value, request) : nullptr);
}

// Builds one text with a line for each entry in the list, in two passes: the first adds up the
// size, the second copies. Both must walk the same nodes, or the buffer would not fit.
char *all_variables(HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Extracting all variables\n");
    HTAPIContext *context = request->context;
    context->all_variables_mark = 1;
    // A list already present in the context is used as it is; otherwise slot 75 is asked to make
    // one.
    if (context->all_variables == nullptr)
        context->all_variables = Slot<HTAPIList *>(75, static_cast<void *>(context->protocol), 1L, static_cast<void *>(request));
    if (context->all_variables == nullptr) return nullptr;
    // The initial 1 is for the closing NUL, and each entry adds its length and a line break. "A=1"
    // and "B=22" need 1 + 4 + 5 = 10 bytes.
    long size = 1;
    for (HTAPIList *node = context->all_variables->next; node != nullptr; node = node->next)
        size += static_cast<long>(std::strlen(static_cast<const char *>(node->object))) + 1;
    auto *buffer = static_cast<char *>(PoolAlloc(size, request));
    if (buffer != nullptr) {
        char *at = buffer;
        for (HTAPIList *node = context->all_variables->next; node != nullptr; node = node->next) {
            const size_t length = std::strlen(static_cast<const char *>(node->object));
            std::memcpy(at, node->object, length);
            at += length;
            *at++ = '\n';
        }
        *at = '\0';
    }
    // The list is forgotten even when the allocation failed, so the next request for ALL_VARIABLES
    // builds a new one.
    context->all_variables = nullptr;
    return buffer;
}

// Slot 83 steps through the table: null as position asks for the first entry, and a null answer
// ends the walk. The pieces are joined into name=value lines, and an empty table gives null.
char *ssi_globals(HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Extracting all SSI global variables\n");
    void *table = request->context->ssi_global_table;
    if (table == nullptr) return nullptr;
    char *all = nullptr;
    void *position = nullptr;
    while ((position = Slot<void *>(83, table, position)) != nullptr) {
        auto *entry = static_cast<HTAPISSIEntry *>(position);
        for (const char *piece : {static_cast<const char *>(entry->name), "=", static_cast<const char *>(entry->value), "\n"})
            all = all == nullptr ? PoolStrdup(piece, request) : Slot<char *>(50, static_cast<const char *>(all), piece, static_cast<void *>(request));
    }
    return all;
}

// Hashes the requested URL and returns the digest as text. Slots 59, 60 and 61 work on the same
// context and must run in that order, before slot 62 turns the digest into characters.
char *md4_text(HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Extracting the requested URL's MD4 hash...\n");
    if (request->url == nullptr) return nullptr;
    unsigned char context[128] = {};
    unsigned char digest[16] = {};
    Slot<void>(59, static_cast<void *>(context));
    Slot<void>(60, static_cast<void *>(context), static_cast<const char *>(request->url), static_cast<long>(std::strlen(request->url)));
    Slot<void>(61, static_cast<void *>(digest), static_cast<void *>(context));
    auto *text = static_cast<char *>(PoolCalloc(1, 22, request));
    if (text == nullptr) return nullptr;
    Slot<void>(62, static_cast<const unsigned char *>(digest), 16L, text);
    // Ends the text within its 22 bytes whatever slot 62 wrote, so at most 21 characters are
    // returned.
    text[21] = '\0';
    Trace("plug-in..... HTTPD_extract()...  the magic word is \"%s\".\n", text);
    return text;
}

char *uri_path(HTAPIRequest *request) {
    if (request->url == nullptr) return nullptr;
    const long length = static_cast<long>(std::strlen(request->url));
    // The scanner takes writable text, so it is given a copy and the request's URL stays as it is.
    char *copy = PoolCopy(request->url, length, request);
    if (copy == nullptr) return nullptr;
    UrlParts parts = {};
    HTParse_scan(copy, &parts, static_cast<int>(length));
    if (parts.absolute == nullptr) return nullptr;
    // The absolute part comes without its leading slash, which is put back here: "a/b" becomes
    // "/a/b". The 2 extra bytes are for that slash and the NUL.
    char *path = PoolFormat(request, static_cast<long>(std::strlen(parts.absolute)) + 2, "/%s", parts.absolute);
    Trace("plug-in..... HTTPD_extract()...  uri path is \"%s\".\n", path != nullptr ? path : "");
    return path;
}

// Resolves the origin's address at first use and keeps the text in the connection, so later calls
// return it without another look-up. A failure leaves the stored text empty, and the next call
// tries again.
char *origin_address(HTAPIRequest *request) {
    HTAPIConnection *connection = request->connection;
    if (connection == nullptr) return nullptr;
    if (connection->origin_address[0] != '\0') return PoolStrdup(connection->origin_address, request);
    if (request->proxy_path == nullptr) return nullptr;
    const long length = static_cast<long>(std::strlen(request->proxy_path));
    char *copy = PoolCopy(request->proxy_path, length, request);
    if (copy == nullptr) return nullptr;
    UrlParts parts = {};
    HTParse_scan(copy, &parts, static_cast<int>(length));
    // The host comes from the proxy path. A path without one, such as a local file path, ends here
    // before any name look-up.
    if (parts.host == nullptr || *parts.host == '\0') return nullptr;
    // Slot 74 fills in the socket address and answers 0 on success. The conversion to text below
    // depends on that having worked.
    if (Slot<long>(74, static_cast<void *>(&connection->origin_socket_address), static_cast<const char *>(parts.host),
                   static_cast<void *>(request)) != 0)
        return nullptr;
    char text[64] = {};
    HTInetString(&connection->origin_socket_address, text);
    // The size limit keeps the stored address inside the connection's field, and the caller then
    // gets its own copy of it.
    std::snprintf(connection->origin_address, sizeof connection->origin_address, "%s", text);
    return PoolStrdup(connection->origin_address, request);
}

// Without path information the script name is the whole proxy path. Otherwise a recorded script
// name is preferred, and failing that the tail is cut off by length: "/cgi-bin/run/a/b" with
// "/a/b" leaves 16 - 4 = 12 characters, "/cgi-bin/run". The texts are not compared.
char *script_name(HTAPIRequest *request) {
    if (request->path_info == nullptr || *request->path_info == '\0') return PoolStrdup(request->proxy_path, request);
    if (request->script_name != nullptr) return PoolStrdup(request->script_name, request);
    if (request->proxy_path == nullptr) return nullptr;
    const size_t whole = std::strlen(request->proxy_path), tail = std::strlen(request->path_info);
    // Path information longer than the proxy path leaves nothing to cut from.
    return PoolCopy(request->proxy_path, tail <= whole ? static_cast<long>(whole - tail) : 0, request);
}

// Writes the filter's hours and days as one English phrase. Each hour is limited to 9 characters,
// which keeps the opening part to 99 at most, so the seven day names still fit in 512 bytes.
char *filter_period(HTAPIRequest *request) {
    HTAPIServer *server = request->context->server;
    if (server == nullptr) return nullptr;
    auto *buffer = static_cast<char *>(PoolAlloc(512, request));
    if (buffer == nullptr) return nullptr;
    int at = std::snprintf(buffer, 512, "from %.9s o'clock, to %.9s o'clock, and from %.9s o'clock, to %.9s o'clock, on ",
                           server->filter_hours[0], server->filter_hours[1], server->filter_hours[2], server->filter_hours[3]);
    // Sunday must stay first: a day's position here is its bit in filter_weekdays. A mask of 5,
    // bits 0 and 2, gives "Sunday Tuesday ".
    static const char *const days[] = {"Sunday ", "Monday ", "Tuesday ", "Wednesday ", "Thursday ", "Friday ", "Saturday "};
    for (int day = 0; day < 7; ++day)
        if ((server->filter_weekdays & (1L << day)) != 0 && at < 511)
            at += std::snprintf(buffer + at, static_cast<size_t>(512 - at), "%s", days[day]);
    return buffer;
}

// The cache figures have a value just in step 15; in other steps the names are known but empty.
// With four decimals the largest float takes 45 characters including a sign, which fits in 48.
char *gc_figure(float figure, HTAPIRequest *request) {
    return Step(request) == 15 ? PoolFormat(request, 48, "%.4f", static_cast<double>(figure)) : nullptr;
}

// What one look-up knows: the normalised name, the name as given, and the
// records of its request.
struct Lookup {
    // Covers the whole normalised text, which ends in a NUL. Some rows hand n.data() to slots as
    // plain text and would break if this view were ever shortened.
    Name n;
    // The spelling the caller used, valid for name_length characters and not necessarily
    // NUL-terminated.
    const char *name;
    long name_length;
    long flags;
    HTAPIRequest *request;
    // Never null here, as ExecExtract checks it first. The records below have no such check and
    // may be null, so a row must test them before use.
    HTAPIContext *context;
    HTAPIProtocol *protocol;
    HTAPIConnection *connection;
    HTAPIServer *server;
    HTAPIdata *data;
    HTUser *user;
    // The same pointer as request, in the untyped form that the slots take.
    void *handle;
};

using Row = Result (*)(const Lookup &);

// The usual way to return a field: the caller gets a pool copy and cannot change the record
// through it.
Result copy(const char *text, const Lookup &l) { return yes(PoolStrdup(text, l.request)); }
Result flag(bool on, const char *yes_text, const char *no_text, const Lookup &l) { return copy(on ? yes_text : no_text, l); }
// Takes a pointer to a member, so one function serves several text fields and handles the missing
// connection in one place.
Result of_connection(char *HTAPIConnection::*field, const Lookup &l) {
    return yes(l.connection != nullptr ? PoolStrdup(l.connection->*field, l.request) : nullptr);
}

Result content(const Lookup &l) { return content_rows(l.n, l.request); }

// The scheme comes from the request in the first case and from the protocol record in the second.
// Scheme 1 yields nothing in either, and the second case also leaves out lower values.
Result auth_type(const Lookup &l) {
    switch (auth_case(l.request)) {
        case AuthCase::None: return yes(nullptr);
        case AuthCase::First:
            return direct(l.request->auth_scheme != 1 ? Slot<const char *>(26, l.request->auth_scheme, l.handle) : nullptr);
        case AuthCase::Second:
            return direct(l.protocol != nullptr && l.protocol->auth_scheme > 1 ? Slot<const char *>(26, l.protocol->auth_scheme, l.handle)
                                                                           : nullptr);
    }
    // Each case above returns, so this just closes the function for the compiler.
    return {};
}

// Uses the same cases as auth_type but takes the text from the request both times: entry 1 for the
// first case, entry 0 for the second.
Result auth_string(const Lookup &l) {
    switch (auth_case(l.request)) {
        case AuthCase::None: return yes(nullptr);
        case AuthCase::First: return copy(l.request->auth_text[1], l);
        case AuthCase::Second: return copy(l.request->auth_text[0], l);
    }
    return {};
}

// Asks the host about the request's path in the first case alone; the second has the fixed answer
// "NO".
Result proxy_access(const Lookup &l) {
    switch (auth_case(l.request)) {
        case AuthCase::None: return yes(nullptr);
        case AuthCase::First: return direct(Slot<const char *>(72, static_cast<const char *>(l.request->path), "", 16L, l.handle));
        case AuthCase::Second: return copy("NO", l);
    }
    return {};
}

Result client_address(const Lookup &l) {
    // Slot 79 has to run before the connection's address field is read. The same pattern holds for
    // SERVER_ADDR with slot 80.
    Slot<void>(79, l.handle);
    return yes(l.connection != nullptr ? PoolStrdup(l.connection->client_address, l.request) : nullptr);
}
Result client_name(const Lookup &l) { return of_connection(&HTAPIConnection::client_host_name, l); }
Result client_port(const Lookup &l) { return yes(decimal(Slot<long>(78, l.handle), l.request)); }
Result client_protocol(const Lookup &l) {
    const HTAPIConnection *connection = l.connection;
    if (connection == nullptr || connection->client_protocol[0] == '\0') return yes(nullptr);
    // At most 15 characters are copied, so the field is not read further even if it holds no NUL.
    return yes(PoolCopy(connection->client_protocol, static_cast<long>(strnlen(connection->client_protocol, 15)), l.request));
}
// A fixed answer, shared by CLIENT_AUTH, CLIENTAUTH and SSLMODE; it does not depend on the
// connection.
Result client_auth(const Lookup &l) { return copy("OFF", l); }
Result client_method(const Lookup &l) { return yes(l.protocol != nullptr ? PoolStrdup(l.request->method_text, l.request) : nullptr); }
Result client_certificate(const Lookup &l) {
    const char *cert = l.connection != nullptr ? l.connection->client_certificate : nullptr;
    // An empty text replaces null in the trace, because printing a null with %s is undefined. The
    // value returned below is the real one.
    TraceModule(kSslModule, "SSL......... CC is %s\n", cert != nullptr ? cert : "");
    return copy(cert, l);
}
Result cipher_suite(const Lookup &l) {
    const char *suite = l.connection != nullptr ? l.connection->cipher_suite : nullptr;
    TraceModule(kSslModule, "SSL......... CCS is %s\n", suite != nullptr ? suite : "");
    return copy(suite, l);
}
Result response_headers(const Lookup &l) { return direct(Slot<const char *>(95, l.handle)); }

Result document_url(const Lookup &l) { return copy(l.request->url, l); }
Result document_path(const Lookup &l) { return copy(l.request->path != nullptr ? l.request->path : l.request->exec_script_name, l); }
// The root is chosen by the server address on which the client connected, so both the server and
// the connection must be present.
Result document_root(const Lookup &l) {
    if (l.server == nullptr || l.server->document_roots == nullptr || l.connection == nullptr) return yes(nullptr);
    return copy(Slot<const char *>(31, l.server->document_roots, static_cast<const char *>(l.connection->server_address), l.handle), l);
}

// One row for two names. The exact HTTP name tests bit 0x10; anything else that reaches it tests
// 0x20. With flags of 0x10 the HTTP name reads "enabled" and the proxy one "disabled".
Result override_no_transform(const Lookup &l) {
    const bool http = l.n == "OVERRIDE_HTTP_NOTRANSFORM";
    const bool on = l.data != nullptr && (l.data->flags & (http ? 0x10 : 0x20)) != 0;
    Trace(http ? "plug-in..... OVERRIDE_HTTP_NOTRANSFORM = \"%s\".\n" : "plug-in..... OVERRIDE_PROXY_NOTRANSFORM = \"%s\".\n",
          on ? "enabled" : "disabled");
    return copy(on ? "enabled" : "disabled", l);
}

Result request_port(const Lookup &l) {
    // A URL that begins with a slash names no host or port, so the server's own port from slot 5
    // is used. For other URLs slot 73 is given a copy of the URL to find the port in.
    if (l.request->url != nullptr && l.request->url[0] == '/') {
        char *port = decimal(Slot<long>(5, l.handle), l.request);
        Trace("plug-in..... HTTPD_extract()...  request port is \"%s\".\n", port != nullptr ? port : "");
        return yes(port);
    }
    char *url = PoolStrdup(l.request->url, l.request);
    const char *port = url != nullptr ? Slot<const char *>(73, static_cast<const char *>(url)) : nullptr;
    Trace("plug-in..... HTTPD_extract()...  request port is \"%s\".\n", port != nullptr ? port : "");
    return direct(port);
}

// The user record is preferred; the name in the protocol record serves when there is no user or
// the user has no name. USERNAME, by contrast, looks at the user record alone.
Result remote_user(const Lookup &l) {
    const char *user = l.user != nullptr && l.user->user_name != nullptr ? l.user->user_name
                       : l.protocol != nullptr                          ? l.protocol->user_name
                                                                        : nullptr;
    return copy(user, l);
}
Result rule_file_path(const Lookup &l) { return direct(Slot<const char *>(96, l.handle)); }
Result request_header_block(const Lookup &l) { return direct(Slot<const char *>(28, l.handle)); }

Result server_software(const Lookup &l) {
    const char *software = word_text(37), *version = word_text(38);
    // A missing part becomes empty text, so the slash is always present and no null reaches the
    // format.
    return yes(PoolFormat(l.request, 256, "%s/%s", software != nullptr ? software : "", version != nullptr ? version : ""));
}
Result server_level(const Lookup &l) { return copy(word_text(40), l); }
// The host from the request's protocol record comes before the configured host name, so the answer
// may differ between requests to the same server.
Result server_name(const Lookup &l) {
    const char *host = l.protocol != nullptr && l.protocol->host != nullptr ? l.protocol->host
                       : l.server != nullptr                                ? l.server->host_name
                                                                            : nullptr;
    return copy(host, l);
}
Result server_port(const Lookup &l) { return yes(decimal(Slot<long>(5, l.handle), l.request)); }
// Serves the fixed SSI names from the document table and passes the full name, such as SSI_ROOT.
// Other SSI_ names go to the prefix row, which uses the global table and drops the prefix.
Result ssi_document(const Lookup &l) {
    if (l.context->ssi_document_table == nullptr) return yes(nullptr);
    return copy(Slot<const char *>(82, l.context->ssi_document_table, l.n.data(), l.handle), l);
}
Result ssi_global_variables(const Lookup &l) { return yes(ssi_globals(l.request)); }

// Names that stand for themselves; aliases share a row.
const std::pair<Name, Row> kNamedRows[] = {
    {"ACCEPT_RANGES", content},
    {"ALL_VARIABLES", [](const Lookup &l) { return yes(all_variables(l.request)); }},
    {"AUTH_TYPE", auth_type},
    {"AUTH_STRING", auth_string},
    {"CACHE_HIT", [](const Lookup &l) { return flag(l.request->cache_hit != 0, "1", "0", l); }},
    {"CACHE_TASK",
     [](const Lookup &l) {
         // Tasks 0 to 3 are shown as they are; a value outside that range reads "-1".
         const long task = l.request->cache_task;
         return task >= 0 && task <= 3 ? yes(decimal(task, l.request)) : copy("-1", l);
     }},
    {"CACHE_UPDATE", [](const Lookup &l) { return flag(l.request->cache_update != 0, "1", "0", l); }},
    {"CACHE_FILE_NAME", [](const Lookup &l) { return copy(l.request->cache_file_name, l); }},
    {"CONFIG_LOG_SUPPRESS", [](const Lookup &l) { return flag(l.request->log_suppress != 0, "1", "0", l); }},
    {"CONNECTIONS", [](const Lookup &l) { return yes(decimal(Slot<long>(4), l.request)); }},
    {"CLIENT_ADDR", client_address},
    {"CLIENTADDR", client_address},
    {"CLIENT_NAME", client_name},
    {"CLIENTNAME", client_name},
    {"CLIENT_PORT", client_port},
    {"CLIENTPORT", client_port},
    {"CLIENT_PROTOCOL", client_protocol},
    {"CLIENTPROTOCOL", client_protocol},
    {"CLIENT_CERT", client_certificate},
    {"CLIENT_CERT_DN", [](const Lookup &l) { return of_connection(&HTAPIConnection::client_certificate_dn, l); }},
    {"CONN_CIPHER_SUITE", cipher_suite},
    {"CLIENT_AUTH", client_auth},
    {"CLIENTAUTH", client_auth},
    {"CLIENTMETHOD", client_method},
    {"CONVERT_REQUEST_BODY",
     [](const Lookup &l) { return yes(l.data != nullptr ? PoolStrdup(AtomName(l.data->convert_request_body), l.request) : nullptr); }},
    {"CLIENT_RESPONSE_HEADERS", response_headers},
    {"CONTENT_TYPE", content},
    {"REQUEST_CONTENT_TYPE", content},
    {"CONTENT_LENGTH", content},
    {"REQUEST_CONTENT_LENGTH", content},
    {"CONTENT_TYPE_PARAMETERS", content},
    {"CONTENT_CHARSET", content},
    {"CONTENT_ENCODING", content},
    {"DOCUMENT_URL", document_url},
    {"DOCUMENT_URI", document_url},
    {"DOCUMENT_NAME", document_path},
    {"DOCUMENT_ROOT", document_root},
    {"EXPIRES", content},
    {"ERRORINFO", [](const Lookup &l) { return copy(Slot<const char *>(88, l.request->error_code[0]), l); }},
    {"FILTER_PLUGIN_ENABLE", [](const Lookup &l) { return flag(l.server->filter_enable == 1, "enable", "disable", l); }},
    {"FILTER_DB_OPTIONS", [](const Lookup &l) { return copy(l.server->filter_db_options, l); }},
    {"FILTER_RULES",
     [](const Lookup &l) { return yes(PoolFormat(l.request, 24, "0x%lx", reinterpret_cast<unsigned long>(l.server->filter_rules))); }},
    {"FILTER_EFFECTIVE_PERIOD", [](const Lookup &l) { return yes(filter_period(l.request)); }},
    {"FILTER_ADDITIONAL_URL", [](const Lookup &l) { return copy(l.server->filter_additional_url, l); }},
    {"FILTER_EXCEPTION_URL", [](const Lookup &l) { return copy(l.server->filter_exception_url, l); }},
    {"GATEWAY_INTERFACE", [](const Lookup &l) { return copy("HRXAPI/2.0", l); }},
    {"GC_FILENAME", [](const Lookup &l) { return yes(Step(l.request) == 15 ? PoolStrdup(l.context->gc_file_name, l.request) : nullptr); }},
    {"GC_EXPIRES", [](const Lookup &l) { return yes(gc_figure(l.context->gc_expires, l.request)); }},
    {"GC_LAST_CHECKED", [](const Lookup &l) { return yes(gc_figure(l.context->gc_last_checked, l.request)); }},
    {"GC_LAST_ACCESS", [](const Lookup &l) { return yes(gc_figure(l.context->gc_last_access, l.request)); }},
    {"GC_FILESIZE", [](const Lookup &l) { return yes(gc_figure(l.context->gc_file_size, l.request)); }},
    {"GC_LOAD_DELAY", [](const Lookup &l) { return yes(gc_figure(l.context->gc_load_delay, l.request)); }},
    {"INIT_STRING", [](const Lookup &l) { return yes(l.data != nullptr ? PoolStrdup(l.data->init_string, l.request) : nullptr); }},
    {"LAST_MODIFIED", content},
    {"LOGFILEDATEEXT",
     [](const Lookup &l) {
         // Without a configured extension the answer is a date pattern, returned as written and
         // not filled in with a date.
         const bool configured = l.server != nullptr && l.server->log_date_extension != nullptr;
         return copy(configured ? l.server->log_date_extension : "%b%d%Y", l);
     }},
    {"LOCAL_VARIABLES", [](const Lookup &l) { return yes(LocalVariables(l.request)); }},
    {"MAXACTIVETHREADS", [](const Lookup &l) { return yes(slot16_decimal(word_value(153), l.request)); }},
    {"NOTMODIFIED_TO_OK", [](const Lookup &l) { return direct(Slot<const char *>(108, l.handle)); }},
    {"ORIGINAL_URL", [](const Lookup &l) { return copy(l.request->original_url, l); }},
    {"ORIGINAL_HOST", [](const Lookup &l) { return copy(l.request->original_host, l); }},
    {"ORIGIN_ADDR", [](const Lookup &l) { return yes(origin_address(l.request)); }},
    {"OVERRIDE_HTTP_NOTRANSFORM", override_no_transform},
    {"PPATH", [](const Lookup &l) { return copy(l.request->proxy_path, l); }},
    {"PATH", document_path},
    {"PATH_INFO", [](const Lookup &l) { return copy(l.request->path_info, l); }},
    {"PATH_TRANSLATED",
     [](const Lookup &l) { return copy(l.request->translated_path != nullptr ? l.request->translated_path : l.request->path, l); }},
    {"PEAKCONNECTIONS", [](const Lookup &l) { return copy("0", l); }},
    {"PASSWORD", [](const Lookup &l) { return yes(l.user != nullptr ? PoolStrdup(l.user->password, l.request) : nullptr); }},
    {"PROXY_ACCESS", proxy_access},
    {"PROXIED_CONTENT_LENGTH",
     [](const Lookup &l) { return yes(Step(l.request) == 10 ? decimal(l.request->proxied_content_length, l.request) : nullptr); }},
    {"PICS_SERVICENAME", [](const Lookup &l) { return copy(l.context->pics_service_name != nullptr ? l.context->pics_service_name : "", l); }},
    {"PICS_SITENAME", [](const Lookup &l) { return copy(l.context->pics_site_name != nullptr ? l.context->pics_site_name : "LOCAL", l); }},
    {"PICS_PATHNAME", [](const Lookup &l) { return copy(l.context->pics_path_name != nullptr ? l.context->pics_path_name : "", l); }},
    {"PICS_LABEL", [](const Lookup &) { return yes(nullptr); }},
    {"QUERY_STRING", [](const Lookup &l) { return copy(l.request->query != nullptr ? l.request->query : l.context->query, l); }},
    {"QOS_CONTROL", [](const Lookup &l) { return flag(word_value(155) != 0, "YES", "NO", l); }},
    {"QOSUSER",
     [](const Lookup &l) {
         // The user's name stands in when the request has no QOS user of its own.
         return copy(l.request->qos_user != nullptr ? l.request->qos_user : l.user != nullptr ? l.user->user_name : nullptr, l);
     }},
    {"QOSGROUP", [](const Lookup &l) { return copy(l.request->qos_group, l); }},
    {"REQUEST_METHOD", client_method},
    {"REQUEST_PORT", request_port},
    {"REFERER_URL", [](const Lookup &l) { return copy(l.request->referer, l); }},
    {"REMOTE_ADDR", client_address},
    {"REMOTE_HOST", client_name},
    {"REMOTE_USER", remote_user},
    {"RULE_FILE_PATH", rule_file_path},
    {"RULEFILE_PATH", rule_file_path},
    {"RULE_FILEPATH", rule_file_path},
    {"RULEFILEPATH", rule_file_path},
    {"RCA_OWNER", [](const Lookup &l) { return yes(slot16_decimal(l.context->rca_owner, l.request)); }},
    {"RCA_TIMEOUTS", [](const Lookup &l) { return yes(slot16_decimal(Slot<long>(110), l.request)); }},
    {"REQHDR", request_header_block},
    {"RESPONSE_CONTENT_TYPE", [](const Lookup &l) { return direct(Slot<const char *>(99, "Content-Type", l.handle)); }},
    {"RESPONSE_CONTENT_LENGTH", [](const Lookup &l) { return direct(Slot<const char *>(99, "Content-Length", l.handle)); }},
    {"SERVER_SOFTWARE", server_software},
    {"SERVERSOFTWARE", server_software},
    {"SERVER_PROTOCOL",
     [](const Lookup &l) {
         const char *text = word_text(39);
         return yes(text != nullptr && *text != '\0' ? PoolStrdup(text, l.request) : nullptr);
     }},
    {"SERVERLEVEL", server_level},
    {"SERVER_LEVEL", server_level},
    {"SERVER_ROOT", [](const Lookup &l) { return yes(l.server != nullptr ? PoolStrdup(l.server->server_root, l.request) : nullptr); }},
    {"SERVER_NAME", server_name},
    {"SERVERNAME", server_name},
    {"SERVER_PORT", server_port},
    {"SERVERPORT", server_port},
    {"SERVER_ADDR",
     [](const Lookup &l) {
         // Called for its effect on the connection before server_address is read, so the two lines
         // must keep their order.
         Slot<void>(80, l.handle);
         return yes(l.connection != nullptr ? PoolStrdup(l.connection->server_address, l.request) : nullptr);
     }},
    {"SSLMODE", client_auth},
    {"SCRIPT_NAME", [](const Lookup &l) { return yes(script_name(l.request)); }},
    {"SSI_ROOT", ssi_document},
    {"SSI_FILE", ssi_document},
    {"SSI_DIR", ssi_document},
    {"SSI_PARENT", ssi_document},
    {"SSI_INCLUDE", ssi_document},
    {"SSI_GLOBAL_VARS", ssi_global_variables},
    {"SSI_GLOBAL_VARIABLES", ssi_global_variables},
    {"TOTALTRANSACTIONS", [](const Lookup &l) { return yes(PoolFormat(l.request, 24, "%lu", Slot<unsigned long>(6))); }},
    {"TOTALKBYTES", [](const Lookup &l) { return yes(PoolFormat(l.request, 24, "%lu", Slot<unsigned long>(7))); }},
    {"TRACE",
     [](const Lookup &l) {
         // The level is matched from the top down: 66 and above gives "MTV", 44 to 65 "VV", 22 to
         // 43 "V", and lower levels "OFF".
         const long level = Slot<long>(55);
         return copy(level > 65 ? "MTV" : level > 43 ? "VV" : level > 21 ? "V" : "OFF", l);
     }},
    {"URL", document_url},
    {"URI", document_url},
    {"URI_PATH", [](const Lookup &l) { return yes(uri_path(l.request)); }},
    {"USE_PROXY", [](const Lookup &l) { return copy(l.request->use_proxy, l); }},
    {"USERNAME", [](const Lookup &l) { return yes(l.user != nullptr ? PoolStrdup(l.user->user_name, l.request) : nullptr); }},
};

// Names that a row claims by their beginning, tried in this order once no
// named row matched. Some want at least one character after the prefix.
enum class Rest { Optional, Required };
// Optional accepts the bare prefix as well as longer names. With Required the bare prefix is not
// claimed, so "HTTP_" alone is looked up as a user variable.
struct PrefixRow {
    Name prefix;
    Rest rest;
    Row row;
};
// The first row that claims a name wins. No prefix here begins another, so the order has no effect
// yet; a new, longer prefix must stand before a shorter one that it starts with.
const PrefixRow kPrefixRows[] = {
    {"CBR_CHOSENSERVER", Rest::Optional, [](const Lookup &l) { return direct(Slot<const char *>(159, l.handle)); }},
    {"CGI_", Rest::Required,
     [](const Lookup &l) {
         // Skips the four characters of "CGI_", so the list is searched for the rest of the name.
         if (l.context->cgi_list == nullptr) return yes(nullptr);
         return direct(Slot<const char *>(86, static_cast<void *>(l.context->cgi_list), l.n.data() + 4, 0L));
     }},
    {"HTTP_", Rest::Required, [](const Lookup &l) { return http_family(l.n, l.name, l.name_length, l.flags, l.request); }},
    {"OVERRIDE_PROXY_NOTRANSFORM", Rest::Optional, override_no_transform},
    {"PROXY_", Rest::Required, [](const Lookup &l) { return proxy_family(l.n, l.name, l.name_length, l.flags, l.request); }},
    {"QOB_PRIV_HDRS", Rest::Optional, [](const Lookup &l) { return flag(l.request->private_header_mark == 14, "1", "0", l); }},
    {"REDIRECT_", Rest::Optional,
     [](const Lookup &l) {
         if (l.context->cgi_list == nullptr) return yes(nullptr);
         // Here the full name is passed, because these entries are looked up with their REDIRECT_
         // prefix.
         return direct(Slot<const char *>(86, static_cast<void *>(l.context->cgi_list), l.n.data(), 0L));
     }},
    {"SSL_SESSIONID", Rest::Optional,
     [](const Lookup &l) { return yes(l.request->ssl_session != nullptr ? PoolStrdup(l.request->ssl_session_id, l.request) : nullptr); }},
    {"SSI_", Rest::Required,
     [](const Lookup &l) {
         // Names such as SSI_ROOT have rows of their own and do not get this far. The 4 skips
         // "SSI_".
         if (l.context->ssi_global_table == nullptr) return yes(nullptr);
         return copy(Slot<const char *>(82, l.context->ssi_global_table, l.n.data() + 4, l.handle), l);
     }},
    {"URL_MD4", Rest::Optional, [](const Lookup &l) { return yes(md4_text(l.request)); }},
    {"USE_CONNMGMT", Rest::Optional, [](const Lookup &l) { return flag(l.request->connection_management != 0, "YES", "NO", l); }},
    {"_THP_MODRW_PREFIX", Rest::Optional, [](const Lookup &l) { return direct(Slot<const char *>(164, l.handle)); }},
    {"_THP_MODRW_TAGBUF", Rest::Optional, [](const Lookup &l) { return direct(Slot<const char *>(167, l.handle)); }},
};

// The table is built at the first call and kept for the life of the program. Its keys view string
// literals, so they stay valid. Each name must appear once in kNamedRows, since the map keeps a
// single row for a name.
const std::unordered_map<Name, Row> &named_rows() {
    static const std::unordered_map<Name, Row> table(std::begin(kNamedRows), std::end(kNamedRows));
    return table;
}

bool claims(const PrefixRow &row, Name n) {
    return starts(n, row.prefix) && (row.rest == Rest::Optional || n.size() > row.prefix.size());
}

// The filter test comes first because most FILTER_ rows use the server without checking it. Exact
// names go before prefixes, which lets PROXY_ACCESS have its own row although it begins with
// "PROXY_".
Result rows(const Lookup &l) {
    // Without a server every filter name is known and empty.
    if (l.server == nullptr && starts(l.n, "FILTER_")) return {true, nullptr};
    if (auto named = named_rows().find(l.n); named != named_rows().end()) return named->second(l);
    for (const PrefixRow &row : kPrefixRows)
        if (claims(row, l.n)) return row.row(l);
    return {};
}

}  // namespace

// The result may be a pool copy or text that a slot returned directly, so callers should read it,
// not change or free it. Null covers a missing request or context, failed allocation and a name
// without a value.
char *ExecExtract(const char *name, long name_length, long flags, HTAPIRequest *request) {
    if (request == nullptr || request->context == nullptr) return nullptr;
    char *normal = NormaliseName(name, name_length, request);
    if (normal == nullptr) return nullptr;
    Trace("plug-in..... HTTPD_extract()...  Looking up server and CGI variables: %s\n", normal);
    HTAPIContext *context = request->context;
    // The view takes its length from the caller's name_length, which relies on the normalised name
    // being as long as the original.
    const Lookup lookup{Name(normal, static_cast<size_t>(name_length)), name, name_length, flags, request, context,
                        context->protocol, request->connection, context->server, context->api_data, context->user, request};
    const Result result = rows(lookup);
    // A claimed name ends the search even when its value is null, so a plug-in's variable of the
    // same name cannot be read through this call.
    if (result.matched) return result.value;
    Trace("plug-in..... HTTPD_extract()...  Looking up user's variables\n");
    return UserVariable(name, name_length, request);
}

}  // namespace vorvane
