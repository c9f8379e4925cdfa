// exec_extract: a variable name turned into its value from the proxy's
// records, its call-back table and fixed texts. Candidates are chosen by the
// normalised name's first character; a name no row claims is a user variable.

#include <cstring>
#include <string_view>

#include "internal.h"

extern "C" {
void HTParse_scan(char *text, void *parts, int length);
char *HTInetString(const struct sockaddr_in *address, char *buffer);
}

namespace vorvane {
namespace {

struct UrlParts {
    char *scheme, *host, *absolute, *relative, *fragment;
};

using Name = std::string_view;

bool starts(Name name, Name prefix) { return name.substr(0, prefix.size()) == prefix; }
bool any_of(Name name, std::initializer_list<Name> names) {
    for (Name candidate : names)
        if (name == candidate) return true;
    return false;
}

const char *word_text(int slot) { return all_api_callbacks != nullptr ? reinterpret_cast<const char *>(all_api_callbacks[slot]) : nullptr; }
long word_value(int slot) { return all_api_callbacks != nullptr ? reinterpret_cast<long>(all_api_callbacks[slot]) : 0; }

char *decimal(long value, HTAPIRequest *request) { return PoolFormat(request, 24, "%ld", value); }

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
    bool matched = false;
    char *value = nullptr;
};

Result yes(char *value) { return {true, value}; }
Result direct(const char *value) { return {true, const_cast<char *>(value)}; }

// Which of the three authentication cases the request is in.
enum class AuthCase { None, First, Second };
AuthCase auth_case(HTAPIRequest *request) {
    const long step = Step(request);
    if (step == 0 || step == 12 || request->error_code[0] == -1) return AuthCase::None;
    const long code = request->error_code[0];
    return code == 1 || code == 6 || code == 30 ? AuthCase::First : AuthCase::Second;
}

char *content_length_text(HTAPIRequest *request) {
    HTAPIProtocol *protocol = Protocol(request);
    if (protocol == nullptr) return nullptr;
    if (protocol->content_length > 0 || protocol->content_type != nullptr) return decimal(protocol->content_length, request);
    if (protocol->content_length == 0 && protocol->method[0] == 3) return PoolStrdup("0", request);
    return nullptr;
}

char *content_type_text(HTAPIRequest *request) {
    HTAPIProtocol *protocol = Protocol(request);
    if (protocol != nullptr && protocol->content_type != nullptr) return PoolStrdup(AtomName(protocol->content_type), request);
    if (request->plugin_content_type != nullptr) return PoolStrdup(AtomName(request->plugin_content_type), request);
    return nullptr;
}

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
    if (n == "EXPIRES") return yes(request->expires_time != -1 ? PoolStrdup(request->expires_text, request) : nullptr);
    if (n == "LAST_MODIFIED")
        return yes(request->last_modified_time != -1 ? PoolStrdup(request->last_modified_text, request) : nullptr);
    return {};
}

// The proxy's side: call-back answers for the forwarded request and its response.
Result proxy_family(Name n, const char *name, long name_length, long flags, HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Looking up proxy headers\n");
    const Name suffix = n.substr(6);
    void *handle = request;
    if (suffix == "METHOD") {
        HTAPIdata *data = ApiData(request);
        return direct(data != nullptr ? Slot<const char *>(19, data->method_override) : nullptr);
    }
    if (suffix == "RESPONSE" || suffix == "STATUS") return direct(Slot<const char *>(102, handle));
    if (suffix == "HEADERS") return direct(Slot<const char *>(95, handle));
    if (suffix == "REASON") return direct(Slot<const char *>(100, handle));
    if (suffix == "CONTENT_CHARSET" || suffix == "CONTENT_TYPE_PARAMETERS") return direct(Slot<const char *>(106, handle));
    static const std::pair<Name, const char *> headers[] = {
        {"CONTENT_TYPE", "Content-Type"},         {"CONTENT_LENGTH", "Content-Length"},
        {"USER_AGENT", "User-Agent"},             {"CONTENT_ENCODING", "Content-Encoding"},
        {"LAST_MODIFIED", "Last-Modified"},       {"ACCEPT_RANGES", "Accept-Ranges"},
        {"WWW_AUTHENTICATE", "WWW-Authenticate"}};
    for (const auto &[key, header] : headers)
        if (suffix == key) return direct(Slot<const char *>(99, header, handle));
    char *header = PoolCopy(name + 6, name_length - 6, request);
    if (header == nullptr) return yes(nullptr);
    Trace("plug-in..... HTTPD_extract()...  looking for \"%s\" in the response headers\n", header);
    return direct(Slot<const char *>(124, header, flags, handle));
}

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
    if (any_of(suffix, {"CONTENT_TYPE", "CONTENT_TYPE_PARAMETERS", "CONTENT_CHARSET", "CONTENT_ENCODING",
                        "CONTENT_LENGTH", "EXPIRES", "LAST_MODIFIED", "ACCEPT_RANGES"}))
        return content_rows(suffix, request);
    // Names given with a length are copied with a NUL before the host's look-up.
    char *header_name = PoolCopy(name + 5, name_length - 5, request);
    if (header_name == nullptr) return yes(nullptr);
    const char *line = Slot<const char *>(117, static_cast<const char *>(header_name), flags, static_cast<void *>(request));
    if (line == nullptr) return yes(nullptr);
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr) return yes(nullptr);
    const char *value = Slot<const char *>(12, colon + 1);
    return yes(value != nullptr ? PoolStrdup(value, request) : nullptr);
}

char *all_variables(HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Extracting all variables\n");
    HTAPIContext *context = request->context;
    context->all_variables_mark = 1;
    if (context->all_variables == nullptr)
        context->all_variables = Slot<HTAPIList *>(75, static_cast<void *>(context->protocol), 1L, static_cast<void *>(request));
    if (context->all_variables == nullptr) return nullptr;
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
    context->all_variables = nullptr;
    return buffer;
}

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
    text[21] = '\0';
    Trace("plug-in..... HTTPD_extract()...  the magic word is \"%s\".\n", text);
    return text;
}

char *uri_path(HTAPIRequest *request) {
    if (request->url == nullptr) return nullptr;
    const long length = static_cast<long>(std::strlen(request->url));
    char *copy = PoolCopy(request->url, length, request);
    if (copy == nullptr) return nullptr;
    UrlParts parts = {};
    HTParse_scan(copy, &parts, static_cast<int>(length));
    if (parts.absolute == nullptr) return nullptr;
    char *path = PoolFormat(request, static_cast<long>(std::strlen(parts.absolute)) + 2, "/%s", parts.absolute);
    Trace("plug-in..... HTTPD_extract()...  uri path is \"%s\".\n", path != nullptr ? path : "");
    return path;
}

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
    if (parts.host == nullptr || *parts.host == '\0') return nullptr;
    if (Slot<long>(74, static_cast<void *>(&connection->origin_socket_address), static_cast<const char *>(parts.host),
                   static_cast<void *>(request)) != 0)
        return nullptr;
    char text[64] = {};
    HTInetString(&connection->origin_socket_address, text);
    std::snprintf(connection->origin_address, sizeof connection->origin_address, "%s", text);
    return PoolStrdup(connection->origin_address, request);
}

char *script_name(HTAPIRequest *request) {
    if (request->path_info == nullptr || *request->path_info == '\0') return PoolStrdup(request->proxy_path, request);
    if (request->script_name != nullptr) return PoolStrdup(request->script_name, request);
    if (request->proxy_path == nullptr) return nullptr;
    const size_t whole = std::strlen(request->proxy_path), tail = std::strlen(request->path_info);
    // Path information longer than the proxy path leaves nothing to cut from.
    return PoolCopy(request->proxy_path, tail <= whole ? static_cast<long>(whole - tail) : 0, request);
}

char *filter_period(HTAPIRequest *request) {
    HTAPIServer *server = request->context->server;
    if (server == nullptr) return nullptr;
    auto *buffer = static_cast<char *>(PoolAlloc(512, request));
    if (buffer == nullptr) return nullptr;
    int at = std::snprintf(buffer, 512, "from %.9s o'clock, to %.9s o'clock, and from %.9s o'clock, to %.9s o'clock, on ",
                           server->filter_hours[0], server->filter_hours[1], server->filter_hours[2], server->filter_hours[3]);
    static const char *const days[] = {"Sunday ", "Monday ", "Tuesday ", "Wednesday ", "Thursday ", "Friday ", "Saturday "};
    for (int day = 0; day < 7; ++day)
        if ((server->filter_weekdays & (1L << day)) != 0 && at < 511)
            at += std::snprintf(buffer + at, static_cast<size_t>(512 - at), "%s", days[day]);
    return buffer;
}

char *gc_figure(float figure, HTAPIRequest *request) {
    return Step(request) == 15 ? PoolFormat(request, 48, "%.4f", static_cast<double>(figure)) : nullptr;
}

Result rows(Name n, const char *name, long name_length, long flags, HTAPIRequest *request) {
    HTAPIContext *context = request->context;
    HTAPIProtocol *protocol = context->protocol;
    HTAPIConnection *connection = request->connection;
    HTAPIServer *server = context->server;
    HTAPIdata *data = context->api_data;
    HTUser *user = context->user;
    void *handle = request;
    if (n.empty()) return {};
    switch (n[0]) {
        case 'A':
            if (n == "ACCEPT_RANGES") return content_rows(n, request);
            if (n == "ALL_VARIABLES") return yes(all_variables(request));
            if (n == "AUTH_TYPE") {
                switch (auth_case(request)) {
                    case AuthCase::None: return yes(nullptr);
                    case AuthCase::First:
                        return direct(request->auth_scheme != 1 ? Slot<const char *>(26, request->auth_scheme, handle) : nullptr);
                    case AuthCase::Second:
                        return direct(protocol != nullptr && protocol->auth_scheme > 1
                                          ? Slot<const char *>(26, protocol->auth_scheme, handle)
                                          : nullptr);
                }
            }
            if (n == "AUTH_STRING") {
                switch (auth_case(request)) {
                    case AuthCase::None: return yes(nullptr);
                    case AuthCase::First: return yes(PoolStrdup(request->auth_text[1], request));
                    case AuthCase::Second: return yes(PoolStrdup(request->auth_text[0], request));
                }
            }
            return {};
        case 'C':
            if (n == "CACHE_HIT") return yes(PoolStrdup(request->cache_hit != 0 ? "1" : "0", request));
            if (n == "CACHE_TASK")
                return yes(request->cache_task >= 0 && request->cache_task <= 3 ? decimal(request->cache_task, request)
                                                                                 : PoolStrdup("-1", request));
            if (n == "CACHE_UPDATE") return yes(PoolStrdup(request->cache_update != 0 ? "1" : "0", request));
            if (n == "CACHE_FILE_NAME") return yes(PoolStrdup(request->cache_file_name, request));
            if (n == "CONFIG_LOG_SUPPRESS") return yes(PoolStrdup(request->log_suppress != 0 ? "1" : "0", request));
            if (n == "CONNECTIONS") return yes(decimal(Slot<long>(4), request));
            if (any_of(n, {"CLIENT_ADDR", "CLIENTADDR"})) {
                Slot<void>(79, handle);
                return yes(connection != nullptr ? PoolStrdup(connection->client_address, request) : nullptr);
            }
            if (any_of(n, {"CLIENT_NAME", "CLIENTNAME"}))
                return yes(connection != nullptr ? PoolStrdup(connection->client_host_name, request) : nullptr);
            if (any_of(n, {"CLIENT_PORT", "CLIENTPORT"})) return yes(decimal(Slot<long>(78, handle), request));
            if (any_of(n, {"CLIENT_PROTOCOL", "CLIENTPROTOCOL"}))
                return yes(connection != nullptr && connection->client_protocol[0] != '\0'
                               ? PoolCopy(connection->client_protocol, static_cast<long>(strnlen(connection->client_protocol, 15)), request)
                               : nullptr);
            if (n == "CLIENT_CERT") {
                const char *cert = connection != nullptr ? connection->client_certificate : nullptr;
                TraceModule(kSslModule, "SSL......... CC is %s\n", cert != nullptr ? cert : "");
                return yes(PoolStrdup(cert, request));
            }
            if (n == "CLIENT_CERT_DN") return yes(connection != nullptr ? PoolStrdup(connection->client_certificate_dn, request) : nullptr);
            if (n == "CONN_CIPHER_SUITE") {
                const char *suite = connection != nullptr ? connection->cipher_suite : nullptr;
                TraceModule(kSslModule, "SSL......... CCS is %s\n", suite != nullptr ? suite : "");
                return yes(PoolStrdup(suite, request));
            }
            if (any_of(n, {"CLIENT_AUTH", "CLIENTAUTH"})) return yes(PoolStrdup("OFF", request));
            if (n == "CLIENTMETHOD") return yes(protocol != nullptr ? PoolStrdup(request->method_text, request) : nullptr);
            if (n == "CONVERT_REQUEST_BODY") return yes(data != nullptr ? PoolStrdup(AtomName(data->convert_request_body), request) : nullptr);
            if (n == "CLIENT_RESPONSE_HEADERS") return direct(Slot<const char *>(95, handle));
            if (starts(n, "CBR_CHOSENSERVER")) return direct(Slot<const char *>(159, handle));
            if (Result content = content_rows(n, request); content.matched) return content;
            if (n.size() > 4 && starts(n, "CGI_")) {
                if (context->cgi_list == nullptr) return yes(nullptr);
                return direct(Slot<const char *>(86, static_cast<void *>(context->cgi_list), n.data() + 4, 0L));
            }
            return {};
        case 'D':
            if (any_of(n, {"DOCUMENT_URL", "DOCUMENT_URI"})) return yes(PoolStrdup(request->url, request));
            if (n == "DOCUMENT_NAME") return yes(PoolStrdup(request->path != nullptr ? request->path : request->exec_script_name, request));
            if (n == "DOCUMENT_ROOT") {
                if (server == nullptr || server->document_roots == nullptr || connection == nullptr) return yes(nullptr);
                return yes(PoolStrdup(Slot<const char *>(31, server->document_roots, static_cast<const char *>(connection->server_address), handle), request));
            }
            return {};
        case 'E':
            if (n == "EXPIRES") return content_rows(n, request);
            if (n == "ERRORINFO") return yes(PoolStrdup(Slot<const char *>(88, request->error_code[0]), request));
            return {};
        case 'F':
            if (server == nullptr && starts(n, "FILTER_")) return {true, nullptr};
            if (n == "FILTER_PLUGIN_ENABLE") return yes(PoolStrdup(server->filter_enable == 1 ? "enable" : "disable", request));
            if (n == "FILTER_DB_OPTIONS") return yes(PoolStrdup(server->filter_db_options, request));
            if (n == "FILTER_RULES") return yes(PoolFormat(request, 24, "0x%lx", reinterpret_cast<unsigned long>(server->filter_rules)));
            if (n == "FILTER_EFFECTIVE_PERIOD") return yes(filter_period(request));
            if (n == "FILTER_ADDITIONAL_URL") return yes(PoolStrdup(server->filter_additional_url, request));
            if (n == "FILTER_EXCEPTION_URL") return yes(PoolStrdup(server->filter_exception_url, request));
            return {};
        case 'G':
            if (n == "GATEWAY_INTERFACE") return yes(PoolStrdup("HRXAPI/2.0", request));
            if (n == "GC_FILENAME") return yes(Step(request) == 15 ? PoolStrdup(context->gc_file_name, request) : nullptr);
            if (n == "GC_EXPIRES") return yes(gc_figure(context->gc_expires, request));
            if (n == "GC_LAST_CHECKED") return yes(gc_figure(context->gc_last_checked, request));
            if (n == "GC_LAST_ACCESS") return yes(gc_figure(context->gc_last_access, request));
            if (n == "GC_FILESIZE") return yes(gc_figure(context->gc_file_size, request));
            if (n == "GC_LOAD_DELAY") return yes(gc_figure(context->gc_load_delay, request));
            return {};
        case 'H':
            if (n.size() > 5 && starts(n, "HTTP_")) return http_family(n, name, name_length, flags, request);
            return {};
        case 'I':
            if (n == "INIT_STRING") return yes(data != nullptr ? PoolStrdup(data->init_string, request) : nullptr);
            return {};
        case 'L':
            if (n == "LAST_MODIFIED") return content_rows(n, request);
            if (n == "LOGFILEDATEEXT")
                return yes(PoolStrdup(server != nullptr && server->log_date_extension != nullptr ? server->log_date_extension : "%b%d%Y", request));
            if (n == "LOCAL_VARIABLES") return yes(LocalVariables(request));
            return {};
        case 'M':
            if (n == "MAXACTIVETHREADS") return yes(slot16_decimal(word_value(153), request));
            return {};
        case 'N':
            if (n == "NOTMODIFIED_TO_OK") return direct(Slot<const char *>(108, handle));
            return {};
        case 'O':
            if (n == "ORIGINAL_URL") return yes(PoolStrdup(request->original_url, request));
            if (n == "ORIGINAL_HOST") return yes(PoolStrdup(request->original_host, request));
            if (n == "ORIGIN_ADDR") return yes(origin_address(request));
            if (n == "OVERRIDE_HTTP_NOTRANSFORM" || starts(n, "OVERRIDE_PROXY_NOTRANSFORM")) {
                const bool http = n == "OVERRIDE_HTTP_NOTRANSFORM";
                const bool on = data != nullptr && (data->flags & (http ? 0x10 : 0x20)) != 0;
                Trace(http ? "plug-in..... OVERRIDE_HTTP_NOTRANSFORM = \"%s\".\n" : "plug-in..... OVERRIDE_PROXY_NOTRANSFORM = \"%s\".\n",
                      on ? "enabled" : "disabled");
                return yes(PoolStrdup(on ? "enabled" : "disabled", request));
            }
            return {};
        case 'P':
            if (n == "PPATH") return yes(PoolStrdup(request->proxy_path, request));
            if (n == "PATH") return yes(PoolStrdup(request->path != nullptr ? request->path : request->exec_script_name, request));
            if (n == "PATH_INFO") return yes(PoolStrdup(request->path_info, request));
            if (n == "PATH_TRANSLATED") return yes(PoolStrdup(request->translated_path != nullptr ? request->translated_path : request->path, request));
            if (n == "PEAKCONNECTIONS") return yes(PoolStrdup("0", request));
            if (n == "PASSWORD") return yes(user != nullptr ? PoolStrdup(user->password, request) : nullptr);
            if (n == "PROXY_ACCESS") {
                switch (auth_case(request)) {
                    case AuthCase::None: return yes(nullptr);
                    case AuthCase::First:
                        return direct(Slot<const char *>(72, static_cast<const char *>(request->path), "", 16L, handle));
                    case AuthCase::Second: return yes(PoolStrdup("NO", request));
                }
            }
            if (n == "PROXIED_CONTENT_LENGTH") return yes(Step(request) == 10 ? decimal(request->proxied_content_length, request) : nullptr);
            if (n == "PICS_SERVICENAME") return yes(PoolStrdup(context->pics_service_name != nullptr ? context->pics_service_name : "", request));
            if (n == "PICS_SITENAME") return yes(PoolStrdup(context->pics_site_name != nullptr ? context->pics_site_name : "LOCAL", request));
            if (n == "PICS_PATHNAME") return yes(PoolStrdup(context->pics_path_name != nullptr ? context->pics_path_name : "", request));
            if (n == "PICS_LABEL") return yes(nullptr);
            if (n.size() > 6 && starts(n, "PROXY_")) return proxy_family(n, name, name_length, flags, request);
            return {};
        case 'Q':
            if (n == "QUERY_STRING") return yes(PoolStrdup(request->query != nullptr ? request->query : context->query, request));
            if (n == "QOS_CONTROL") return yes(PoolStrdup(word_value(155) != 0 ? "YES" : "NO", request));
            if (n == "QOSUSER")
                return yes(PoolStrdup(request->qos_user != nullptr ? request->qos_user : user != nullptr ? user->user_name : nullptr, request));
            if (n == "QOSGROUP") return yes(PoolStrdup(request->qos_group, request));
            if (starts(n, "QOB_PRIV_HDRS")) return yes(PoolStrdup(request->private_header_mark == 14 ? "1" : "0", request));
            return {};
        case 'R':
            if (n == "REQUEST_METHOD") return yes(protocol != nullptr ? PoolStrdup(request->method_text, request) : nullptr);
            if (n == "REQUEST_PORT") {
                if (request->url != nullptr && request->url[0] == '/') {
                    char *port = decimal(Slot<long>(5, handle), request);
                    Trace("plug-in..... HTTPD_extract()...  request port is \"%s\".\n", port != nullptr ? port : "");
                    return yes(port);
                }
                char *copy = PoolStrdup(request->url, request);
                const char *port = copy != nullptr ? Slot<const char *>(73, static_cast<const char *>(copy)) : nullptr;
                Trace("plug-in..... HTTPD_extract()...  request port is \"%s\".\n", port != nullptr ? port : "");
                return direct(port);
            }
            if (n == "REFERER_URL") return yes(PoolStrdup(request->referer, request));
            if (n == "REMOTE_ADDR") {
                Slot<void>(79, handle);
                return yes(connection != nullptr ? PoolStrdup(connection->client_address, request) : nullptr);
            }
            if (n == "REMOTE_HOST") return yes(connection != nullptr ? PoolStrdup(connection->client_host_name, request) : nullptr);
            if (n == "REMOTE_USER")
                return yes(PoolStrdup(user != nullptr && user->user_name != nullptr ? user->user_name
                                      : protocol != nullptr                    ? protocol->user_name
                                                                               : nullptr,
                                      request));
            if (any_of(n, {"RULE_FILE_PATH", "RULEFILE_PATH", "RULE_FILEPATH", "RULEFILEPATH"})) return direct(Slot<const char *>(96, handle));
            if (n == "RCA_OWNER") return yes(slot16_decimal(context->rca_owner, request));
            if (n == "RCA_TIMEOUTS") return yes(slot16_decimal(Slot<long>(110), request));
            if (n == "REQHDR") return direct(Slot<const char *>(28, handle));
            if (n == "RESPONSE_CONTENT_TYPE") return direct(Slot<const char *>(99, "Content-Type", handle));
            if (n == "RESPONSE_CONTENT_LENGTH") return direct(Slot<const char *>(99, "Content-Length", handle));
            if (Result content = content_rows(n, request); content.matched) return content;
            if (starts(n, "REDIRECT_")) {
                if (context->cgi_list == nullptr) return yes(nullptr);
                return direct(Slot<const char *>(86, static_cast<void *>(context->cgi_list), n.data(), 0L));
            }
            return {};
        case 'S':
            if (n == "SERVER_SOFTWARE" || n == "SERVERSOFTWARE") {
                const char *software = word_text(37), *version = word_text(38);
                return yes(PoolFormat(request, 256, "%s/%s", software != nullptr ? software : "", version != nullptr ? version : ""));
            }
            if (n == "SERVER_PROTOCOL") {
                const char *text = word_text(39);
                return yes(text != nullptr && *text != '\0' ? PoolStrdup(text, request) : nullptr);
            }
            if (n == "SERVERLEVEL" || n == "SERVER_LEVEL") return yes(PoolStrdup(word_text(40), request));
            if (n == "SERVER_ROOT") return yes(server != nullptr ? PoolStrdup(server->server_root, request) : nullptr);
            if (n == "SERVER_NAME" || n == "SERVERNAME")
                return yes(PoolStrdup(protocol != nullptr && protocol->host != nullptr ? protocol->host
                                      : server != nullptr                         ? server->host_name
                                                                                  : nullptr,
                                      request));
            if (n == "SERVER_PORT" || n == "SERVERPORT") return yes(decimal(Slot<long>(5, handle), request));
            if (n == "SERVER_ADDR") {
                Slot<void>(80, handle);
                return yes(connection != nullptr ? PoolStrdup(connection->server_address, request) : nullptr);
            }
            if (n == "SSLMODE") return yes(PoolStrdup("OFF", request));
            if (n == "SCRIPT_NAME") return yes(script_name(request));
            if (starts(n, "SSL_SESSIONID")) return yes(request->ssl_session != nullptr ? PoolStrdup(request->ssl_session_id, request) : nullptr);
            if (any_of(n, {"SSI_ROOT", "SSI_FILE", "SSI_DIR", "SSI_PARENT", "SSI_INCLUDE"})) {
                if (context->ssi_document_table == nullptr) return yes(nullptr);
                return yes(PoolStrdup(Slot<const char *>(82, context->ssi_document_table, n.data(), handle), request));
            }
            if (n == "SSI_GLOBAL_VARS" || n == "SSI_GLOBAL_VARIABLES") return yes(ssi_globals(request));
            if (n.size() > 4 && starts(n, "SSI_")) {
                if (context->ssi_global_table == nullptr) return yes(nullptr);
                return yes(PoolStrdup(Slot<const char *>(82, context->ssi_global_table, n.data() + 4, handle), request));
            }
            return {};
        case 'T':
            if (n == "TOTALTRANSACTIONS") return yes(PoolFormat(request, 24, "%lu", Slot<unsigned long>(6)));
            if (n == "TOTALKBYTES") return yes(PoolFormat(request, 24, "%lu", Slot<unsigned long>(7)));
            if (n == "TRACE") {
                const long level = Slot<long>(55);
                return yes(PoolStrdup(level > 65 ? "MTV" : level > 43 ? "VV" : level > 21 ? "V" : "OFF", request));
            }
            return {};
        case 'U':
            if (any_of(n, {"URL", "URI"})) return yes(PoolStrdup(request->url, request));
            if (starts(n, "URL_MD4")) return yes(md4_text(request));
            if (n == "URI_PATH") return yes(uri_path(request));
            if (n == "USE_PROXY") return yes(PoolStrdup(request->use_proxy, request));
            if (n == "USERNAME") return yes(user != nullptr ? PoolStrdup(user->user_name, request) : nullptr);
            if (starts(n, "USE_CONNMGMT")) return yes(PoolStrdup(request->connection_management != 0 ? "YES" : "NO", request));
            return {};
        case '_':
            if (starts(n, "_THP_MODRW_PREFIX")) return direct(Slot<const char *>(164, handle));
            if (starts(n, "_THP_MODRW_TAGBUF")) return direct(Slot<const char *>(167, handle));
            return {};
        default: return {};
    }
}

}  // namespace

char *ExecExtract(const char *name, long name_length, long flags, HTAPIRequest *request) {
    if (request == nullptr || request->context == nullptr) return nullptr;
    char *normal = NormaliseName(name, name_length, request);
    if (normal == nullptr) return nullptr;
    Trace("plug-in..... HTTPD_extract()...  Looking up server and CGI variables: %s\n", normal);
    const Result result = rows(Name(normal, static_cast<size_t>(name_length)), name, name_length, flags, request);
    if (result.matched) return result.value;
    Trace("plug-in..... HTTPD_extract()...  Looking up user's variables\n");
    return UserVariable(name, name_length, request);
}

}  // namespace vorvane
