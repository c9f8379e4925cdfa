// exec_set and exec_replace: the setting side of the variable name space. One
// implementation; the replace operation differs in the rows listed with it.

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal.h"

namespace vorvane {
namespace {

using Name = std::string_view;

enum class Op { Set, Replace };

// Carries one request through the rows. The name and its normalised form n share name_length, so
// an offset found in one, such as 5 for "HTTP_", also fits the other.
struct Call {
    Op op;
    const char *name;   // as the plug-in passed it
    long name_length;
    // A view into the normalised buffer made in run. Rows match on this, while names handed on as
    // headers or user variables are taken from the caller's spelling in name.
    Name n;             // normalised
    char *value;        // pool copy (null for a replace deletion)
    long value_length;
    long mode;
    HTAPIRequest *request;
    const char *who() const { return op == Op::Set ? "HTTPD_set()" : "HTTPD_replace()"; }
    void *handle() const { return request; }
};

// substr cuts the count to what is there, so a name shorter than the prefix compares unequal
// instead of reading past its end.
bool starts(Name name, Name prefix) { return name.substr(0, prefix.size()) == prefix; }
bool any_of(Name name, std::initializer_list<Name> names) {
    for (Name candidate : names)
        if (name == candidate) return true;
    return false;
}
// Slot 13 answers 0 for a match, hence the comparison with 0. USE_TRANSLATEDURI below uses its raw
// answer instead.
bool equals(const char *a, const char *b) { return Slot<long>(13, a, b) == 0; }
const char *text(const char *value) { return value != nullptr ? value : ""; }

// strtol stops at the first character that is no digit, so "404 Not Found" gives 404, and text
// without a leading number gives 0.
long as_decimal(const char *value) { return value != nullptr ? std::strtol(value, nullptr, 10) : 0; }

// Last resort for names that no row claims. A failed copy of the name returns 0 like success, so
// the caller can't tell that nothing was stored.
long user_variable(const Call &call) {
    Trace("plug-in..... %s...  No match, adding to the user's variable list\n", call.who());
    char *name = PoolCopy(call.name, call.name_length, call.request);
    if (name == nullptr) return 0;
    const char *value = call.value != nullptr ? call.value : "";
    // The length passed counts the closing NUL, so "abc" goes in as 4 and an empty value as 1.
    Slot<void>(30, static_cast<const char *>(name), static_cast<const void *>(value),
               static_cast<long>(std::strlen(value)) + 1, call.handle());
    return 0;
}

// The date fields hold 43 characters and a NUL; a longer value is cut.
void set_date(const Call &call, char *field, long *time) {
    // For "NOW", slot 58 gets the field itself and its result becomes the time. The NUL is then
    // forced into the last of the 44 bytes.
    if (equals(call.value, "NOW")) {
        *time = Slot<long>(58, field);
        field[43] = '\0';
        return;
    }
    // The time is worked out from the field after the copy, so text and time agree even when a
    // long value was cut.
    std::snprintf(field, 44, "%s", text(call.value));
    *time = Slot<long>(81, static_cast<const char *>(field));
}

// Slot 57 gets the address of a local cursor, so the caller's pointer can't move. Null means no
// charset was found, and callers then leave the current one alone.
HTAPIAtom *charset_parameter(const char *parameters) {
    const char *cursor = parameters;
    const char *found = Slot<const char *>(57, &cursor, "charset");
    return found != nullptr ? AtomFor(found) : nullptr;
}

// CONTENT_TYPE with parameters after ';' (the set operation); to_forward
// selects the forwarded request's type, where no charset is taken.
void set_content_type(const Call &call, bool to_forward) {
    HTAPIRequest *request = call.request;
    HTAPIdata *data = ApiData(request);
    // Without API data there is no forwarded type to write, so even a to_forward call then lands
    // in the request's own plugin_content_type.
    HTAPIAtom **target = to_forward && data != nullptr ? &data->forward_content_type : &request->plugin_content_type;
    // Only the set operation splits at the semicolon. Replace leaves this null, and the whole
    // value, parameters included, becomes the type.
    const char *semicolon = call.op == Op::Set ? std::strchr(text(call.value), ';') : nullptr;
    if (semicolon == nullptr) {
        *target = AtomFor(text(call.value));
        return;
    }
    Trace("WARNING: Please use CONTENT_TYPE_PARAMETERS to set value after ;\n");
    // For "text/html; charset=utf-8" the semicolon is at offset 9, so the type is the 9 characters
    // "text/html" and rest, after the blank, is "charset=utf-8".
    char *type = PoolCopy(call.value, semicolon - call.value, request);
    const char *rest = semicolon + 1;
    while (*rest == ' ' || *rest == '\t') ++rest;
    // A value that ends at the semicolon, such as "text/html;", leaves the parameters stored
    // earlier as they are.
    if (*rest != '\0') {
        // The parameters are stored on the request for a forwarded type as well; to_forward only
        // holds back the charset below.
        request->plugin_content_type_parameters = PoolStrdup(rest, request);
        Trace("C-Type parameters= %s.\n", rest);
        HTAPIProtocol *protocol = Protocol(request);
        if (!to_forward && protocol != nullptr)
            if (HTAPIAtom *charset = charset_parameter(rest)) protocol->charset = charset;
    }
    Trace("C-Type = %s.\n", type != nullptr ? type : "");
    // If the type could not be copied the old type stays, although new parameters may already have
    // been stored above.
    if (type != nullptr) *target = AtomFor(type);
}

// Splits "code rest" for STATUS rows: the code, and the rest behind the first
// blank with characters 1 to 32 skipped (null when empty).
const char *status_rest(const char *value) {
    // "404 Not Found" yields "Not Found", while "404" and "404 " both yield null. The skipping
    // loop stops at the NUL because 0 lies outside 1 to 32.
    const char *blank = std::strchr(text(value), ' ');
    if (blank == nullptr) return nullptr;
    while (*blank >= 1 && *blank <= 32) ++blank;
    return *blank != '\0' ? blank : nullptr;
}

// True means the header must not be changed, and the callers turn that into return code 5. The
// suffix only selects the trace text.
bool response_no_transform(const Call &call, Name suffix) {
    HTAPIdata *data = ApiData(call.request);
    // Flag 0x10 lifts the restriction; the OVERRIDE_HTTP_NOTRANSFORM row sets and clears it.
    // Without API data no override can exist, so the restriction holds.
    if (call.request->response_no_transform == 0 || (data != nullptr && (data->flags & 0x10) != 0)) return false;
    if (suffix == "CONTENT_MD5") Trace("plug-in..... unable to set Content-MD5 header, got a no-transform.\n");
    else if (suffix == "CONTENT_LOCATION") Trace("plug-in..... unable to set Content-Location header, got a no-transform.\n");
    else Trace("plug-in..... unable to set header, got a no-transform.\n");
    return true;
}

// The caller names the override bit that lifts the restriction: proxy_family passes 0x10 for
// content type, encoding and last-modified, forwarded_header passes 0x20 for its entity headers.
// The bit also picks the trace text.
bool forward_no_transform(const Call &call, unsigned char bit) {
    HTAPIdata *data = ApiData(call.request);
    if (call.request->forward_no_transform == 0 || (data != nullptr && (data->flags & bit) != 0)) return false;
    Trace(bit == 0x10 ? "plug-in..... unable to set header, got a no-transform.\n"
                      : "plug-in..... unable to set PROXY header, got a no-transform.\n");
    return true;
}

long response_header(const Call &call, const char *header) {
    // Set and replace use different slots with the same arguments. For a replace deletion the
    // value goes through as null, not as an empty string.
    return Slot<long>(call.op == Op::Set ? 103 : 104, header, static_cast<const char *>(call.value), call.mode, call.handle());
}

long http_family(const Call &call) {
    Trace("plug-in..... %s...  Looking up response line and headers\n", call.who());
    // Drops "HTTP_". dispatch sends only names longer than 5 characters here, so the suffix is
    // never empty.
    const Name suffix = call.n.substr(5);
    HTAPIRequest *request = call.request;
    // Only the set operation refuses these. For replace they match no row below and reach the
    // general header path at the end.
    if (any_of(suffix, {"AUTHORIZATION", "PROXY_AUTHORIZATION", "HEADERS"}) && call.op == Op::Set) return 5;
    if (suffix == "RESPONSE") {
        // RESPONSE passes a code without text, and REASON below passes text with code 0, both
        // through the same slot that STATUS fills with the two together.
        Slot<void>(101, as_decimal(call.value), static_cast<const char *>(nullptr), 0L, call.handle());
        return 0;
    }
    if (suffix == "REASON") {
        Slot<void>(101, 0L, static_cast<const char *>(call.value), call.value_length, call.handle());
        return 0;
    }
    if (suffix == "STATUS") {
        const long code = as_decimal(call.value);
        const char *rest = status_rest(call.value);
        // A bare code such as "404" has no text of its own, so slot 91 is asked for one by code.
        if (rest == nullptr) rest = Slot<const char *>(91, code);
        Slot<void>(101, code, rest, static_cast<long>(std::strlen(text(rest))), call.handle());
        return 0;
    }
    // Headers that a no-transform response protects. The table after this one holds names written
    // without that check, so moving an entry between them changes whether it can be refused.
    static const std::pair<Name, const char *> checked[] = {
        {"CONTENT_TYPE", "Content-Type"},       {"CONTENT_ENCODING", "Content-Encoding"}, {"CONTENT_MD5", "Content-MD5"},
        {"CONTENT_RANGE", "Content-Range"},     {"CONTENT_LOCATION", "Content-Location"}, {"LAST_MODIFIED", "Last-Modified"}};
    for (const auto &[key, header] : checked)
        if (suffix == key) {
            if (response_no_transform(call, suffix)) return 5;
            response_header(call, header);
            return 0;
        }
    static const std::pair<Name, const char *> plain[] = {
        {"CONTENT_LENGTH", "Content-Length"}, {"HOST", "Host"},   {"USER_AGENT", "User-Agent"},
        {"EXPIRES", "Expires"},             {"WWW_AUTHENTICATE", "WWW-Authenticate"}, {"ACCEPT_RANGES", "Accept-Ranges"}};
    for (const auto &[key, header] : plain)
        if (suffix == key) {
            response_header(call, header);
            return 0;
        }
    if (suffix == "LOCATION") {
        response_header(call, "Location");
        // Set also keeps its own copy in the request; replace changes the header and leaves
        // request->location untouched.
        if (call.op == Op::Set) request->location = PoolStrdup(call.value, request);
        return 0;
    }
    if (suffix == "CONTENT_TYPE_PARAMETERS" || suffix == "CONTENT_CHARSET") {
        Slot<void>(107, static_cast<const char *>(call.value), call.handle());
        return 0;
    }
    if (suffix == "ETAG") {
        // A zero from slot 77 ends the row with 9 before the no-transform check and before any
        // ETag header is written.
        if (Slot<long>(77, static_cast<const char *>(call.value), call.handle()) == 0) {
            HTAPIContext *context = request->context;
            HTAPIProtocol *protocol = context->protocol;
            const long method = protocol != nullptr ? protocol->method[0] : 0;
            // 304 needs an If-None-Match value, no If-Match value and method 1 or 2; anything else
            // gives 412. Without a protocol the method counts as 0, which leads to 412.
            const bool not_modified = context->if_none_match != nullptr && context->if_match == nullptr &&
                                      (method == 1 || method == 2);
            if (HTAPIdata *data = context->api_data) HTAPI_CONDITIONAL_STATUS(data) = not_modified ? 304 : 412;
            return 9;
        }
        if (response_no_transform(call, suffix)) return 5;
        response_header(call, "ETag");
        return 0;
    }
    Trace("plug-in..... %s...  Didn't match existing response headers\n", call.who());
    // The header name keeps the caller's spelling: the 5 characters of the prefix are skipped in
    // name, not in the normalised n.
    char *header = PoolCopy(call.name + 5, call.name_length - 5, request);
    if (header == nullptr) return 2;
    response_header(call, header);
    return 0;
}

long forwarded_header(const Call &call) {
    Trace("plug-in..... %s...  Didn't match existing request headers\n", call.who());
    HTAPIRequest *request = call.request;
    // Same as in http_family, but "PROXY_" is 6 characters long. The copy is made before the
    // no-transform check, so a failed copy returns 2 even for a header that would be refused.
    char *header = PoolCopy(call.name + 6, call.name_length - 6, request);
    if (header == nullptr) return 2;
    const Name suffix = call.n.substr(6);
    // ETAG is matched as a prefix, so longer names that begin with it are checked too; the other
    // three must match exactly.
    if (any_of(suffix, {"CONTENT_MD5", "CONTENT_RANGE", "CONTENT_LOCATION"}) || starts(suffix, "ETAG"))
        if (forward_no_transform(call, 0x20)) return 5;
    void *handle = call.handle();
    const char *value = text(call.value);
    if (call.op == Op::Replace) {
        // run leaves the value null whenever replace gets a null or zero-length value, so an empty
        // replacement deletes the header.
        if (call.value == nullptr || call.value_length == 0) {
            Slot<long>(118, static_cast<const char *>(header), call.mode, handle);
            Trace("plug-in..... HTTPD_replace()... deleted  \"%s\" headers. \n", header);
        } else {
            Slot<long>(119, static_cast<const char *>(header), value, call.mode, handle);
            Trace("plug-in..... HTTPD_replace()... replaced  \"%s\" headers with \"%s: %s\". \n", header, header, value);
        }
        return 0;
    }
    // For set the mode chooses the action: 0 replaces, 2 adds, 3 deletes without looking at the
    // value, and every other number replaces or adds. The counts returned serve only the trace.
    switch (call.mode) {
        case 0: {
            const unsigned long count = Slot<unsigned long>(121, static_cast<const char *>(header), value, handle);
            Trace("plug-in..... HTTPD_set()...  replaced %lu \"%s\" headers with \"%s: %s\".\n", count, header, header, value);
            return 0;
        }
        case 2:
            Trace("plug-in..... HTTPD_set()...  Adding %s to the request headers\n", header);
            Slot<void>(123, static_cast<const char *>(header), value, handle);
            return 0;
        case 3: {
            const unsigned long count = Slot<unsigned long>(120, static_cast<const char *>(header), handle);
            Trace("plug-in..... HTTPD_set()...  deleted %lu \"%s\" headers.\n", count, header);
            return 0;
        }
        default:
            Trace("plug-in..... HTTPD_set()...  replacing or adding \"%s\" header.\n", header);
            Slot<void>(122, static_cast<const char *>(header), value, handle);
            return 0;
    }
}

// Declared early because proxy_family hands some suffixes to the plain rows.
long plain_row(const Call &call, Name n);

long proxy_family(const Call &call) {
    const long step = Step(call.request);
    // In steps 8 and 9 every PROXY_ name is refused, before any row is tried.
    if (step == 8 || step == 9) return 5;
    Trace("plug-in..... %s...  Looking up proxy headers\n", call.who());
    const Name suffix = call.n.substr(6);
    HTAPIRequest *request = call.request;
    HTAPIdata *data = ApiData(request);
    if (call.op == Op::Set && suffix == "HEADERS") return 5;
    if (suffix == "METHOD") {
        // Without API data the row has no effect and still returns 0; the HOST and CONTENT_LENGTH
        // rows do the same.
        if (data != nullptr) data->method_override = Slot<long>(20, static_cast<const char *>(call.value));
        return 0;
    }
    // Set takes any suffix that begins with HOST. For replace, HOST falls through to
    // forwarded_header and is treated as an ordinary header.
    if (call.op == Op::Set && starts(suffix, "HOST")) {
        if (data != nullptr) data->forward_host = PoolStrdup(call.value, request);
        return 0;
    }
    if (suffix == "CONTENT_TYPE") {
        if (forward_no_transform(call, 0x10)) return 5;
        set_content_type(call, true);
        return 0;
    }
    if (suffix == "CONTENT_LENGTH") {
        if (data != nullptr) data->forward_content_length = as_decimal(call.value);
        return 0;
    }
    if (suffix == "RESPONSE") {
        request->status = as_decimal(call.value);
        return 0;
    }
    if (suffix == "REASON") {
        request->reason = PoolStrdup(call.value, request);
        return 0;
    }
    if (suffix == "USER_AGENT") {
        request->user_agent = PoolStrdup(call.value, request);
        return 0;
    }
    // These share their fields with the plain names, so PROXY_ACCEPT_RANGES and ACCEPT_RANGES
    // write the same place. plain_row claims all four, so kNotMine can't come back from here.
    if (any_of(suffix, {"CONTENT_CHARSET", "CONTENT_TYPE_PARAMETERS", "ACCEPT_RANGES", "WWW_AUTHENTICATE"}))
        return plain_row(call, suffix);
    if (suffix == "CONTENT_ENCODING") {
        if (forward_no_transform(call, 0x10)) return 5;
        if (HTAPIProtocol *protocol = Protocol(request)) protocol->content_encoding = AtomFor(text(call.value));
        return 0;
    }
    if (suffix == "LAST_MODIFIED") {
        if (forward_no_transform(call, 0x10)) return 5;
        set_date(call, request->last_modified_text, &request->last_modified_time);
        return 0;
    }
    return forwarded_header(call);
}

// Must stay apart from the codes the rows return, which are 0 or small positive numbers, or
// dispatch would take a handled name for an unclaimed one.
constexpr long kNotMine = -100;

// Runs before the family and plain rows, so a name listed here is refused even if a row for it is
// added later.
bool read_only(const Call &call) {
    static const Name names[] = {
        "ALL_VARIABLES", "AUTH_TYPE", "AUTH_STRING", "CLIENT_AUTH", "CLIENT_RESPONSE_HEADERS", "DOCUMENT_NAME",
        "DOCUMENT_ROOT", "GATEWAY_INTERFACE", "PROXIED_CONTENT_LENGTH", "PICS_SITENAME", "PICS_SERVICENAME",
        "PICS_PATHNAME", "REQUEST_METHOD", "REQHDR", "REQUEST_CONTENT_TYPE", "REQUEST_CONTENT_LENGTH",
        "RESPONSE_CONTENT_LENGTH", "RESPONSE_CONTENT_TYPE", "REFERER_URL", "SERVER_ROOT", "SERVER_PORT", "SERVER_ADDR",
        "SERVER_NAME", "SERVER_PROTOCOL", "SERVER_SOFTWARE", "SSLMODE", "SSI_DIR", "SSI_ROOT", "SSI_FILE", "URL_MD4"};
    for (Name name : names)
        if (call.n == name) return true;
    // Refused for set only. On replace no plain row claims these names, so they end up as user
    // variables.
    if (call.op == Op::Set && any_of(call.n, {"ORIGINAL_HOST", "REQUEST_PORT", "URI_PATH"})) return true;
    return call.op == Op::Set && starts(call.n, "_THP_MODRW_TAGBUF");
}

// The rows of plain names (no family); kNotMine when no row claims the name.
long plain_row(const Call &call, Name n) {
    HTAPIRequest *request = call.request;
    HTAPIContext *context = request->context;
    HTAPIProtocol *protocol = context->protocol;
    HTAPIdata *data = context->api_data;
    HTAPIConnection *connection = request->connection;
    const bool set = call.op == Op::Set;
    const long step = Step(request);
    void *handle = call.handle();
    const char *value = text(call.value);
    // Creates the user record on first need, so PASSWORD and REMOTE_USER can arrive in either
    // order. The three names start as one shared empty literal, which must not be written to.
    auto ensure_user = [&]() -> HTUser * {
        if (context->user == nullptr) {
            auto *user = static_cast<HTUser *>(std::calloc(1, sizeof(HTUser)));
            // The next line uses the pointer without another test, so this call must not return.
            if (user == nullptr) out_of_memory(kSourceId, "HTUser_new", __LINE__, sizeof(HTUser));
            user->user_name = user->user_name_alias = user->password = const_cast<char *>("");
            context->user = user;
        }
        return context->user;
    };
    // The comma form used in many rows does the assignment first and then returns 0.
    if (n == "ACCEPT_RANGES") return context->accept_ranges = PoolStrdup(value, request), 0;
    if (n == "CACHE_MISS") return request->cache_miss = equals(value, "1") ? 1 : 0, 0;
    if (n == "CONVERT_REQUEST_BODY") {
        if (data != nullptr) data->convert_request_body = AtomFor(value);
        return 0;
    }
    if (n == "CONTENT_TYPE") return set_content_type(call, false), 0;
    if (n == "CONTENT_TYPE_PARAMETERS") {
        // Replace leaves the stored parameter text alone and only updates the charset, if the
        // value names one. The CONTENT_CHARSET row makes the same distinction.
        if (set) request->plugin_content_type_parameters = PoolStrdup(value, request);
        if (protocol != nullptr)
            if (HTAPIAtom *charset = charset_parameter(value)) protocol->charset = charset;
        return 0;
    }
    if (n == "CONTENT_CHARSET") {
        if (set) request->plugin_content_type_parameters = Slot<char *>(50, "charset=", value, handle);
        if (protocol != nullptr) protocol->charset = AtomFor(value);
        return 0;
    }
    if (n == "CONTENT_ENCODING") {
        if (protocol != nullptr) protocol->content_encoding = AtomFor(value);
        return 0;
    }
    if (n == "CONTENT_LENGTH") return request->proxied_content_length = as_decimal(value), 0;
    if (n == "CLIENT_PROTOCOL" || n == "CLIENTPROTOCOL") {
        if (connection != nullptr) std::snprintf(connection->client_protocol, sizeof connection->client_protocol, "%s", value);
        return 0;
    }
    if (set && starts(n, "CBR_CHOSENSERVER")) {
        Trace("Setting CBR_CHOSENSERVER as %s\n", value);
        Slot<void>(158, value, handle);
        return 0;
    }
    // Four names for one field. Slot 17 runs after the assignment, so the request already holds
    // the new URL by then.
    if (any_of(n, {"URL", "URI", "DOCUMENT_URL", "DOCUMENT_URI"})) {
        request->url = PoolStrdup(value, request);
        Slot<void>(17, handle);
        return 0;
    }
    if (n == "ERRORINFO") {
        request->error_code[0] = Slot<long>(87, value);
        request->error_code[1] = Slot<long>(87, value);
        return 0;
    }
    if (n == "EXPIRES") return set_date(call, request->expires_text, &request->expires_time), 0;
    if (n == "LAST_MODIFIED") return set_date(call, request->last_modified_text, &request->last_modified_time), 0;
    if (n == "GC_BIAS") return context->gc_bias = static_cast<float>(std::strtod(value, nullptr)), 0;
    if (n == "GC_EVALUATION") {
        double figure = std::strtod(value, nullptr);
        // Limits the figure to 0 through 1: -0.2 becomes 0, 1.7 becomes 1 and 0.4 stays. GC_BIAS
        // above is stored without limits.
        context->gc_evaluation = static_cast<float>(figure < 0 ? 0 : figure > 1 ? 1 : figure);
        return 0;
    }
    if (n == "MSG_CTRLEN") return request->message_counter_length = as_decimal(value), 0;
    if (n == "MSG_CTR") {
        request->message_counter = Slot<char *>(49, value, call.value_length, handle);
        request->message_counter_length = call.value_length;
        return 0;
    }
    if (set && n == "MSG_CLASS") return request->message_class = PoolStrdup(value, request), 0;
    if (n == "NOTMODIFIED_TO_OK") {
        // Set is allowed in one more step, 6, than replace. A call in a wrong step returns 4 and
        // changes nothing.
        const bool allowed = set ? (step == 1 || step == 6 || step == 7) : (step == 1 || step == 7);
        if (!allowed) return 4;
        Slot<void>(109, value, handle);
        return 0;
    }
    if (set && (n == "OVERRIDE_HTTP_NOTRANSFORM" || starts(n, "OVERRIDE_PROXY_NOTRANSFORM"))) {
        const bool http = n == "OVERRIDE_HTTP_NOTRANSFORM";
        // These are the bits that response_no_transform and forward_no_transform test. Mode 3
        // switches the override off, every other mode switches it on, and the value is ignored.
        const unsigned char bit = http ? 0x10 : 0x20;
        if (data == nullptr) return 0;
        if (call.mode == 3) {
            // Clears only its own bit: with both overrides on, 0x30 becomes 0x20 when the HTTP one
            // is disabled.
            data->flags &= static_cast<unsigned char>(~bit);
            Trace(http ? "plug-in..... disabled override for HTTP no-transform restrictions.\n"
                       : "plug-in..... disabled override for PROXY no-transform restrictions.\n");
        } else {
            data->flags |= bit;
            Trace(http ? "plug-in..... enabled override for HTTP no-transform restrictions.\n"
                       : "plug-in..... enabled override for PROXY no-transform restrictions.\n");
        }
        return 0;
    }
    if (n == "PATH") {
        request->path = PoolStrdup(value, request);
        // The length must follow the path, and is 0 if the copy failed. path_origin becomes 2 here
        // and 1 in the QUERY_STRING row, so the later of the two calls decides it.
        request->path_length = request->path != nullptr ? static_cast<long>(std::strlen(request->path)) : 0;
        request->path_origin = 2;
        return 0;
    }
    if (n == "PATH_INFO") {
        // This row and PATH_TRANSLATED only change a value that already exists; otherwise they
        // return 1.
        if (request->path_info == nullptr) return 1;
        Slot<void>(10, &request->path_info, value);
        return 0;
    }
    if (n == "PATH_TRANSLATED") {
        if (request->translated_path == nullptr) return 1;
        request->translated_path = PoolStrdup(value, request);
        return 0;
    }
    if (n == "PPATH" || n == "SCRIPT_NAME") return request->proxy_path = PoolStrdup(value, request), 0;
    if (n == "PASSWORD") return ensure_user()->password = PoolStrdup(value, request), 0;
    if (n == "PICS_LABEL") {
        if (step != 14) return 4;
        Slot<void>(76, value, handle);
        return 0;
    }
    if (n == "QUERY_STRING") {
        request->query = PoolStrdup(value, request);
        request->path_origin = 1;
        return 0;
    }
    if (set && n == "QOSGROUP") return request->qos_group = PoolStrdup(value, request), 0;
    if (set && n == "QOSUSER") return request->qos_user = PoolStrdup(value, request), 0;
    if (set && n == "QOSACTIONS") return Slot<void>(152, value), 0;
    if (n == "REMOTE_HOST") {
        if (connection != nullptr) Slot<void>(10, &connection->client_host_name, value);
        return 0;
    }
    if (n == "REMOTE_ADDR") {
        // Called before the address is overwritten, and also when there is no connection.
        Slot<void>(79, handle);
        // The field holds 63 characters and a NUL; a longer value is cut.
        if (connection != nullptr) std::snprintf(connection->client_address, sizeof connection->client_address, "%s", value);
        return 0;
    }
    if (n == "REMOTE_USER" || n == "USERNAME") {
        HTUser *user = ensure_user();
        Slot<void>(10, &user->user_name, value);
        // Slot 10 gets the address of user_name and may change the pointer, so the alias has to be
        // set again afterwards to keep both on the same string.
        user->user_name_alias = user->user_name;
        return 0;
    }
    if (n == "REMOTE_IDENT") return request->remote_ident = PoolStrdup(value, request), 0;
    if (n == "STATUS") {
        request->status = as_decimal(value);
        const char *rest = status_rest(value);
        // "404 Gone away" stores 404 and "Gone away". For a bare "404", slot 91 supplies the text
        // from the status stored just above.
        request->reason = rest != nullptr ? PoolStrdup(rest, request) : PoolStrdup(Slot<const char *>(91, request->status), request);
        return 0;
    }
    if (n == "TRACE") {
        // ON and V select the same level. A word outside this table returns 3 and leaves the level
        // as it was.
        static const std::pair<const char *, long> levels[] = {{"OFF", 0}, {"ON", 22}, {"V", 22}, {"VV", 44}, {"MTV", 66}};
        for (const auto &[word, level] : levels)
            if (equals(value, word)) return Slot<void>(56, level), 0;
        return 3;
    }
    if (n == "USE_PROXY") {
        const bool allowed = step == 1 || step == 2 || step == 7 || (set && step == 6);
        // Outside the allowed steps the call is ignored but returns 0, unlike NOTMODIFIED_TO_OK
        // and PICS_LABEL, which return 4.
        if (!allowed) return 0;
        request->use_proxy = PoolStrdup(value, request);
        Trace("plug-in..... %s...  USE_PROXY to \"%s\".\n", call.who(), value);
        return 0;
    }
    // Slot 13 gives 0 on a match, so "NO" stores 0 and any other value stores something non-zero.
    if (set && starts(n, "USE_TRANSLATEDURI")) return request->use_translated_uri = Slot<long>(13, value, "NO"), 0;
    if (set && starts(n, "USE_CONNMGMT")) {
        if (equals(value, "YES")) {
            request->connection_management = 1;
            Trace("plug-in..... HTTPD_set()... USE_CONNMGMT to yes.\n");
        } else if (equals(value, "NO")) {
            request->connection_management = 0;
            Trace("plug-in..... HTTPD_set()... USE_CONNMGMT to no.\n");
        } else {
            Trace("plug-in..... HTTPD_set()...USE_CONNMGMT to bad value. Remain old value as \"%s\".\n",
                  request->connection_management != 0 ? "Yes" : "No");
        }
        return 0;
    }
    if (n == "WWW_AUTHENTICATE") return request->www_authenticate = PoolStrdup(value, request), 0;
    // Applies to set and replace alike; the name alone triggers it and the value is not looked at.
    if (starts(n, "QOB_PRIV_HDRS")) return request->private_header_mark = 14, 0;
    if (set && starts(n, "_THP_MODRW_PREFIX")) return Slot<void>(163, value, handle), 0;
    // "CGI_" with nothing behind it is not claimed here and becomes a user variable.
    if (n.size() > 4 && starts(n, "CGI_")) {
        if (context->cgi_list == nullptr) context->cgi_list = Slot<HTAPIList *>(84, handle);
        // Builds the line in two joins: CGI_FOO with value "1" becomes "FOO=" and then "FOO=1".
        // n.data() is read as a C string, so n must reach to the NUL of the normalised buffer.
        char *line = Slot<char *>(50, n.data() + 4, "=", handle);
        if (line != nullptr) line = Slot<char *>(50, static_cast<const char *>(line), value, handle);
        if (line != nullptr && context->cgi_list != nullptr) Slot<void>(85, static_cast<void *>(context->cgi_list), static_cast<const char *>(line), handle);
        return 0;
    }
    return kNotMine;
}

// The order matters: refused names first, then the two families, then plain names. A family name
// returns from its own function, so it never becomes a user variable.
long dispatch(Call &call) {
    Trace("plug-in..... %s...  Looking up server and CGI variables\n", call.who());
    if (read_only(call)) return 5;
    if (call.n.size() > 5 && starts(call.n, "HTTP_")) return http_family(call);
    if (call.n.size() > 6 && starts(call.n, "PROXY_")) return proxy_family(call);
    const long rc = plain_row(call, call.n);
    return rc == kNotMine ? user_variable(call) : rc;
}

long run(Op op, const char *name, long name_length, const char *value, long value_length, long mode,
         HTAPIRequest *request) {
    // The rows use request and context without testing them again. A call without either returns 0
    // and does nothing.
    if (request == nullptr || request->context == nullptr) return 0;
    char *normal = NormaliseName(name, name_length, request);
    if (normal == nullptr) return 2;
    char *value_copy = nullptr;
    // Only replace treats a null or empty value as a deletion. Set always copies its value, and a
    // failed copy returns 2.
    const bool deletion = op == Op::Replace && (value == nullptr || value_length == 0);
    if (!deletion) {
        value_copy = PoolCopy(value, value_length, request);
        if (value_copy == nullptr) return 2;
    }
    // The view takes name_length characters of the normalised buffer, so normalising must keep the
    // length of the name.
    Call call{op, name, name_length, Name(normal, static_cast<size_t>(name_length)), value_copy, value_length, mode, request};
    return dispatch(call);
}

}  // namespace

// Returns 0 when done or ignored, 1 when there is no value to change, 2 when a copy failed, 3 for
// an unknown TRACE word, 4 in the wrong step, 5 when refused and 9 when the ETag check ends the
// request's condition.
long ExecSet(const char *name, long name_length, const char *value, long value_length, long mode,
             HTAPIRequest *request) {
    return run(Op::Set, name, name_length, value, value_length, mode, request);
}

// Returns the same codes as ExecSet, but a null or zero-length value is accepted here as a
// deletion.
long ExecReplace(const char *name, long name_length, const char *value, long value_length, long mode,
                 HTAPIRequest *request) {
    return run(Op::Replace, name, name_length, value, value_length, mode, request);
}

}  // namespace vorvane
