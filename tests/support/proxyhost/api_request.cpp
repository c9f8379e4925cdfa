// Requests through the plug-in steps: the records the library reads, the
// step runner, forwarding with the plug-ins' edits, and the response chain
// of data filters and transmogrifiers in front of the client stream.

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api_request.h"
#include "api_util.h"

namespace proxyhost {

// Made on first use and never freed, so the entry points stay reachable while the process exits.
// PluginHost_start fills it; PluginHost_active reads its handle to tell whether a library was
// loaded.
Library &TheLibrary() {
    static Library *library = new Library;
    return *library;
}

namespace {

// The pointer is untyped because its signature depends on the step: run_step calls step 0 as
// HTAPIInitEntry, with two more out parameters, and the other steps as HTAPIEntry.
struct Plugin {
    long step;
    std::string init;
    void *function;
};

struct Filter {
    std::string init;
    void *open, *write, *close;
};

// Filled by PluginHost_start in option order and read by requests without a lock. ResponseChain
// hands the library pointers into the transmogrifiers vector, so adding a module once requests are
// served would leave those pointers dangling.
struct Plugins {
    std::vector<Plugin> steps;
    std::vector<Filter> filters;
    std::vector<HTAPITransmogrifierModule> transmogrifiers;
    HTAPIServer server{};
    HostRequest *server_request = nullptr;  // the handle of the server-init and server-term steps
};
Plugins &plugins() {
    static Plugins *instance = new Plugins;
    return *instance;
}

// Takes off blanks and tabs at both ends and nothing else; a carriage return or line feed stays.
// Text of blanks alone becomes empty.
std::string trim(std::string text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// Names match in any letter case. An unknown name gives -1, which load_step turns into a rejected
// option; the codes are the ones the callers of run_step pass.
long step_code(const std::string &name) {
    static const std::pair<const char *, long> codes[] = {
        {"server-init", 0}, {"preexit", 1}, {"nametrans", 2}, {"authentication", 4}, {"authorization", 5},
        {"objecttype", 6}, {"service", 7}, {"log", 10}, {"error", 11}, {"server-term", 12}, {"postexit", 13}, {"pics", 14}};
    for (const auto &[text, code] : codes)
        if (strcasecmp(name.c_str(), text) == 0) return code;
    return -1;
}

// RTLD_NOW makes an unresolved symbol fail here, at start, and not in the middle of a request.
// Opening one path several times is fine, since dlopen hands back the same loaded object. It is
// not closed again because the functions are called until the process ends.
void *open_symbol(const std::string &path, const std::string &symbol) {
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        std::fprintf(stderr, "proxyhost: load \"%s\": %s\n", path.c_str(), dlerror());
        return nullptr;
    }
    void *function = dlsym(library, symbol.c_str());
    if (function == nullptr) std::fprintf(stderr, "proxyhost: \"%s\" has no \"%s\"\n", path.c_str(), symbol.c_str());
    return function;
}

// "PATH:F1,F2,..." into the path and the names.
bool split_functions(const std::string &text, std::string &path, std::vector<std::string> &names) {
    // The last colon splits, so the path may hold colons itself: "/t/a:b.so:Open,Write,Close"
    // gives the path "/t/a:b.so" and three names.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    path = trim(text.substr(0, colon));
    std::string rest = text.substr(colon + 1);
    size_t start = 0;
    for (;;) {
        const size_t comma = rest.find(',', start);
        // An empty piece still counts as a name, so "A,,C" yields three. The callers compare the
        // count with the number of functions they need.
        names.push_back(trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// The first blank after the functions begins the init string. The path may hold
// blanks (and colons): the functions follow the first colon that ends an existing file's name.
std::pair<std::string, std::string> functions_and_init(const std::string &text) {
    // With an existing "/t/my lib.so", the text "/t/my lib.so:Init a=1 b" splits into "/t/my
    // lib.so:Init" and "a=1 b": the blank in the path lies before the chosen colon and is not
    // looked at.
    const std::string spec = trim(text);
    size_t colon = spec.find(':');
    while (colon != std::string::npos && ::access(trim(spec.substr(0, colon)).c_str(), F_OK) != 0)
        colon = spec.find(':', colon + 1);
    // When no prefix names an existing file, the search starts at the beginning and the first
    // blank ends the spec. The load that follows then reports the path it could not open.
    if (colon == std::string::npos) colon = 0;
    const size_t blank = spec.find(' ', colon);
    if (blank == std::string::npos) return {spec, {}};
    return {spec.substr(0, blank), trim(spec.substr(blank + 1))};
}

// "service->/t/p.so:Handle k=1" is stored as step 7 with the init string "k=1". Nothing is stored
// unless the step is known, exactly one function is named and it was found; run_step later calls a
// step's functions in the order they were stored.
bool load_step(const std::string &text) {
    const size_t arrow = text.find("->");
    if (arrow == std::string::npos) return false;
    const long code = step_code(trim(text.substr(0, arrow)));
    const auto [spec, init] = functions_and_init(text.substr(arrow + 2));
    std::string path;
    std::vector<std::string> names;
    if (code < 0 || !split_functions(spec, path, names) || names.size() != 1) return false;
    void *function = open_symbol(path, names[0]);
    if (function == nullptr) return false;
    plugins().steps.push_back({code, init, function});
    return true;
}

// Needs exactly three names, in the order open, write, close. All three are looked up before the
// test, so each missing one gets its own message.
bool load_filter(const std::string &text) {
    const auto [spec, init] = functions_and_init(text);
    std::string path;
    std::vector<std::string> names;
    if (!split_functions(spec, path, names) || names.size() != 3) return false;
    Filter filter{init, open_symbol(path, names[0]), open_symbol(path, names[1]), open_symbol(path, names[2])};
    if (filter.open == nullptr || filter.write == nullptr || filter.close == nullptr) return false;
    plugins().filters.push_back(filter);
    return true;
}

// Takes "NAME->PATH:open,write,close,error". Unlike steps and filters there is no init string:
// everything after the arrow goes to split_functions, so a blank followed by more text would
// become part of the last name.
bool load_transmogrifier(const std::string &text) {
    const size_t arrow = text.find("->");
    if (arrow == std::string::npos) return false;
    std::string path;
    std::vector<std::string> names;
    if (!split_functions(trim(text.substr(arrow + 2)), path, names) || names.size() != 4) return false;
    HTAPITransmogrifierModule module{};
    // The module keeps plain char pointers while the strings here end with this call, hence the
    // heap copies. They last as long as the module table, which is for the whole process.
    module.name = strdup(trim(text.substr(0, arrow)).c_str());
    module.open_name = strdup(names[0].c_str());
    module.write_name = strdup(names[1].c_str());
    module.close_name = strdup(names[2].c_str());
    module.error_name = strdup(names[3].c_str());
    module.open = reinterpret_cast<decltype(module.open)>(open_symbol(path, names[0]));
    module.write = reinterpret_cast<decltype(module.write)>(open_symbol(path, names[1]));
    module.close = reinterpret_cast<decltype(module.close)>(open_symbol(path, names[2]));
    module.error = reinterpret_cast<decltype(module.error)>(open_symbol(path, names[3]));
    if (module.open == nullptr || module.write == nullptr || module.close == nullptr || module.error == nullptr) return false;
    plugins().transmogrifiers.push_back(module);
    return true;
}

// T is deduced from the Library field, so the symbol is cast to that field's own function type. A
// missing symbol leaves the field null and returns false, which stops the chain of binds in
// PluginHost_start.
template <typename T>
bool bind(void *library, const char *name, T &out) {
    out = reinterpret_cast<T>(dlsym(library, name));
    if (out == nullptr) std::fprintf(stderr, "proxyhost: the plug-in library has no \"%s\"\n", name);
    return out != nullptr;
}

// Runs every plug-in of a step in order; the first rc of 200 or more ends it.
long run_step(HostRequest *request, long code) {
    HTAPIdata *data = request->context.api_data;
    // The step stays set after the run. consume_body changes it for its own reads and puts it
    // back.
    request->context.step = code;
    for (const Plugin &plugin : plugins().steps) {
        if (plugin.step != code) continue;
        // Each call gets its own copy from the pool, so a plug-in that writes into its init string
        // cannot change what the next request sees.
        if (data != nullptr) data->init_string = HostPool_strdup(request, plugin.init);
        long rc = 0;
        if (code == 0) {
            long major = 0, minor = 0;
            reinterpret_cast<HTAPIInitEntry>(plugin.function)(&request->record, &major, &minor, &rc);
            // The proxy only logs it; tests read it here.
            std::fprintf(stderr, "proxyhost: server-init rc %ld\n", rc);
        } else {
            reinterpret_cast<HTAPIEntry>(plugin.function)(&request->record, &rc);
        }
        // A code below 200 lets the next plug-in of the step run. With results 0, 403 and a third
        // plug-in waiting, the third is not called and the caller gets 403.
        if (rc >= 200) return rc;
        // Bit 0 marks a request that a plug-in has already forwarded itself, as PluginHost_serve
        // names it. Reporting 200 keeps the later plug-ins of the step from answering it again.
        if (data != nullptr && (data->flags & 1) != 0) return 200;
    }
    return 0;
}

void send_raw(HostRequest *request, const std::string &bytes) {
    // Requests made for tests and the server-init request have no socket; for them the bytes are
    // simply not sent.
    if (request->socket != nullptr) HTSocket_write(request->socket, bytes.data(), static_cast<int>(bytes.size()), request->thread);
    CountClientBytes(request);
}

void finish_output(HostRequest *request) {
    HTAPIdata *data = request->context.api_data;
    // A stream in the library's data wins over the request's own chain. The free below also ends
    // the streams beneath it, so only one of the two may be freed.
    HTStream *stream = data != nullptr && data->output_stream != nullptr ? data->output_stream : request->chain;
    if (stream != nullptr && stream->isa->free != nullptr) {
        // Both pointers are cleared before the free, so code that runs during it cannot find the
        // stream that is going away.
        if (data != nullptr) data->output_stream = nullptr;
        request->chain = nullptr;
        stream->isa->free(stream);
    }
    // Covers a plug-in that claimed the request without opening a stream: the client still gets a
    // head. When the client stream was freed above, out_free has sent it already.
    if (!request->head_sent) {
        send_raw(request, ResponseHead(request));
        request->head_sent = true;
    }
}

void answer_error(HostRequest *request, long status) {
    request->record.status = status;
    // Without a reason on the record, ResponseHead takes the standard text for the status, not one
    // left over from an earlier answer.
    request->record.reason = nullptr;
    // Plug-ins of the error step may write the page themselves, and 200 says that they did. Any
    // other result, also 0 when there is no such plug-in, falls through to the plain text page
    // below.
    if (run_step(request, 11) == 200) return finish_output(request);
    const std::string reason = status == 401 ? "Unauthorized" : status == 407 ? "Proxy Authentication Required" : "Error";
    std::string body = std::to_string(status) + " " + reason + "\n";
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\n";
    if (status == 401) head += "WWW-Authenticate: Basic realm=\"proxyhost\"\r\n";
    if (status == 407) head += "Proxy-Authenticate: Basic realm=\"proxyhost\"\r\n";
    // The length is that of the body built above: for 404 the body is "404 Error" and a line feed,
    // so 10 bytes.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    send_raw(request, head + body);
    request->head_sent = true;
}

}  // namespace

// ---- pool and records

void *HostPool_alloc(HostRequest *request, size_t size) {
    // Zeroed memory lets callers fill in just the fields they need and leave the rest null. Size 0
    // still asks for one byte, so a null result means that memory ran out. Without a request the
    // block is in no pool and the caller owns it.
    void *block = std::calloc(1, size != 0 ? size : 1);
    if (block != nullptr && request != nullptr) request->pool.push_back(block);
    return block;
}

char *HostPool_strdup(HostRequest *request, const std::string &text) {
    auto *copy = static_cast<char *>(HostPool_alloc(request, text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The records point at one another and back to the HostRequest that holds them, so the object must
// stay at its address: no copy or move. Strings placed in the records come from its pool and end
// with HostRequest_delete.
HostRequest *HostRequest_new(const PluginRequestHead &head) {
    auto *request = new HostRequest;
    HTAPIRequest &record = request->record;
    record.host_data = request;
    record.context = &request->context;
    record.connection = &request->connection;
    request->context.protocol = &request->protocol;
    request->context.server = &plugins().server;
    request->received = head.headers;
    // Finds the first header of that name in any letter case. The pointer leads into head, so
    // values are copied to the pool before they are stored.
    auto header = [&](const char *name) -> const std::string * {
        for (const auto &[key, value] : head.headers)
            if (strcasecmp(key.c_str(), name) == 0) return &value;
        return nullptr;
    };
    record.url = HostPool_strdup(request, head.url);
    record.original_url = record.url;
    record.method_text = HostPool_strdup(request, head.method);
    const size_t question = head.url.find('?');
    if (question != std::string::npos) record.query = HostPool_strdup(request, head.url.substr(question + 1));
    const bool absolute = head.url.find("://") != std::string::npos;
    request->proxied = absolute;
    std::string fetched = head.url;
    if (!absolute)
        for (const auto &[prefix, target] : TheHost().options.reverse)
            if (head.url.rfind(prefix, 0) == 0) {
                // The first matching prefix wins, so option order matters when prefixes overlap.
                // The target takes the prefix's place: for the prefix "/app", the URL "/app/x?y"
                // becomes the target followed by "/x?y".
                fetched = target + head.url.substr(prefix.size());
                request->proxied = true;
                break;
            }
    record.proxy_path = HostPool_strdup(request, fetched);
    // "/a?b=1" gives the path "/a" and, above, the query "b=1". Without a question mark the
    // position is npos and the whole URL is the path.
    record.path = HostPool_strdup(request, head.url.substr(0, question));
    record.path_length = static_cast<long>(std::strlen(record.path));
    record.translated_path = record.proxy_path;
    record.expires_time = record.last_modified_time = -1;
    record.status = 200;
    // The first authentication case for proxied requests (PROXY_ACCESS from
    // the access rules), the second for the host's own.
    record.error_code[0] = record.error_code[1] = request->proxied ? 1 : 0;
    HTAPIProtocol &protocol = request->protocol;
    protocol.method[0] = protocol.method[1] = HTMethod_enum(head.method.c_str());
    protocol.method_text = record.method_text;
    // -1 tells a request without a Content-Length from one that sent 0.
    protocol.content_length = -1;
    if (const std::string *host = header("Host")) protocol.host = HostPool_strdup(request, *host);
    if (const std::string *type = header("Content-Type")) {
        // Parameters are cut off before the atom is looked up: "text/html; charset=utf-8" becomes
        // "text/html".
        const std::string bare = type->substr(0, type->find(';'));
        protocol.content_type = HostAtom(trim(bare).c_str());
    }
    if (const std::string *length = header("Content-Length")) {
        // Text that is not a number reads as 0. The bytes still to read are kept at 0 or more, and
        // consume_body takes 0 as nothing to fetch unless the request has a Transfer-Encoding.
        protocol.content_length = std::atol(length->c_str());
        record.remaining_body = protocol.content_length > 0 ? protocol.content_length : 0;
    }
    if (const std::string *encoding = header("Transfer-Encoding")) {
        protocol.transfer_encoding = HostPool_strdup(request, *encoding);
        request->chunked_request = strncasecmp(encoding->c_str(), "chunked", 7) == 0;
    }
    // The conditions' lists: the header's value as their one entry.
    for (auto [name, list] : {std::pair{"If-None-Match", &request->context.if_none_match}, std::pair{"If-Match", &request->context.if_match}})
        if (const std::string *value = header(name)) {
            *list = static_cast<HTAPIList *>(HostPool_alloc(request, sizeof(HTAPIList)));
            // The list's first node carries no object; entries begin at its next pointer. The
            // response's header_list has the same shape.
            auto *node = static_cast<HTAPIList *>(HostPool_alloc(request, sizeof(HTAPIList)));
            node->object = HostPool_strdup(request, *value);
            (*list)->next = node;
        }
    if (const std::string *agent = header("User-Agent")) record.user_agent = HostPool_strdup(request, *agent);
    if (const std::string *referer = header("Referer")) record.referer = HostPool_strdup(request, *referer);
    std::snprintf(request->connection.client_protocol, sizeof request->connection.client_protocol, "%s", head.version.c_str());
    record.body_limit = TheHost().options.body_limit;
    record.request_kind = -1;
    // Chosen by the form of the URL, not by proxied: a client of a reverse mapping sees an
    // ordinary server and sends Authorization, even though its request is forwarded.
    const std::string *credentials = header(absolute ? "Proxy-Authorization" : "Authorization");
    if (credentials != nullptr && strncasecmp(credentials->c_str(), "Basic ", 6) == 0) {
        const std::string encoded = trim(credentials->substr(6));
        const std::string decoded = Base64_decode(encoded);
        // The first colon splits, so "ann:a:b" is the user "ann" with the password "a:b". Without
        // a colon the whole text is the user and the password is empty.
        const size_t colon = decoded.find(':');
        // The user record is not a pool block, so HostRequest_delete frees it separately. The
        // strings it is given here are pool blocks and must not be freed through it.
        auto *user = static_cast<HTUser *>(std::calloc(1, sizeof(HTUser)));
        user->user_name = user->user_name_alias = HostPool_strdup(request, decoded.substr(0, colon));
        user->password = HostPool_strdup(request, colon == std::string::npos ? "" : decoded.substr(colon + 1));
        request->context.user = user;
        protocol.user_name = user->user_name;
        protocol.auth_scheme = record.auth_scheme = 2;
        record.auth_text[0] = record.auth_text[1] = HostPool_strdup(request, encoded);
        record.first_credentials = record.auth_text[0];
        record.request_kind = 0;
    }
    for (const auto &[name, value] : head.headers) {
        static const char *const dropped[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Host", "Proxy-Authorization",
                                              "Content-Length", "Transfer-Encoding"};
        bool drop = false;
        // These headers concern the client's own connection or are written afresh by
        // ForwardRequest, such as Host and the body length. Authorization is not among them and
        // goes on to the origin.
        for (const char *name_dropped : dropped) drop = drop || strcasecmp(name.c_str(), name_dropped) == 0;
        if (!drop) request->forwarded.emplace_back(name, value);
    }
    return request;
}

void HostRequest_delete(HostRequest *request) {
    if (request == nullptr) return;
    // These fields may hold pool blocks or separate heap copies, and heap_copies tells which. Only
    // the latter are freed here; the loop over the pool frees the others, and freeing a block
    // twice would corrupt the heap.
    HTAPIRequest &record = request->record;
    for (char **field : {&record.script_name, &record.path_info, &request->connection.client_host_name})
        if (request->heap_copies.count(*field) != 0) std::free(*field);
    // The user record comes from the heap and goes with its request.
    if (HTUser *user = request->context.user) {
        if (request->heap_copies.count(user->user_name) != 0) std::free(user->user_name);
        std::free(user);
    }
    std::free(record.stored_body);
    if (request->cgi_output != nullptr) std::fclose(request->cgi_output);
    for (void *block : request->pool) std::free(block);
    delete request;
}

void CountClientBytes(HostRequest *request) {
    if (request == nullptr || request->socket == nullptr) return;
    request->connection.read_bytes += HTSocket_getReadBytes(request->socket);
    request->connection.written_bytes += HTSocket_getWriteBytes(request->socket);
}

// ---- the response

std::string ResponseHead(HostRequest *request) {
    HTAPIRequest &record = request->record;
    HTAPIdata *data = request->context.api_data;
    long status = record.status != 0 ? record.status : 200;
    // A conditional status replaces the recorded one: with 200 on the record and 304 here, the
    // client gets 304. The reason then comes from HostReason, since the recorded one belongs to
    // 200.
    if (data != nullptr && HTAPI_CONDITIONAL_STATUS(data) != 0) status = HTAPI_CONDITIONAL_STATUS(data);
    HeaderList headers;
    for (HTAPIList *node = record.header_list != nullptr ? record.header_list->next : nullptr; node != nullptr; node = node->next) {
        const std::string line = static_cast<const char *>(node->object);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    std::string parameters;
    // Edits apply in the order they were made, on top of the header list, so a later edit of the
    // same name sees the result of the earlier ones.
    for (const ResponseEdit &edit : request->edits) {
        // This name is not sent as a header. Its value is put after the Content-Type's own,
        // separated by a semicolon; the last such edit counts.
        if (edit.name == "Content-Type-Parameters") {
            parameters = edit.value;
            continue;
        }
        auto same = [&](const std::pair<std::string, std::string> &h) { return strcasecmp(h.first.c_str(), edit.name.c_str()) == 0; };
        // Mode 3 removes every header of the name, and mode 2 adds one beside those already there.
        // Any other mode replaces them all with a single one at the end of the list.
        if (edit.mode == 3) {
            std::erase_if(headers, same);
        } else if (edit.mode == 2) {
            headers.emplace_back(edit.name, edit.value);
        } else {
            std::erase_if(headers, same);
            headers.emplace_back(edit.name, edit.value);
        }
    }
    // Filters and transmogrifiers may change the body's size, so the origin's Content-Length can't
    // be passed on once any is loaded. The client then finds the end of the body by the close of
    // the connection.
    const bool rewritten = !plugins().filters.empty() || !plugins().transmogrifiers.empty();
    std::string reason = record.reason != nullptr && status == record.status ? record.reason : "";
    if (reason.empty()) reason = HostReason(status);
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto &[name, value] : headers) {
        // These describe the connection to the origin, not the one to the client, which gets its
        // own Connection line at the end.
        static const char *const hop[] = {"Connection", "Keep-Alive", "Transfer-Encoding", "Proxy-Connection"};
        bool skip = false;
        for (const char *h : hop) skip = skip || strcasecmp(name.c_str(), h) == 0;
        // out_write drops the body of such an answer, so its length must not be announced either.
        const bool bodiless = data != nullptr && HTAPI_CONDITIONAL_STATUS(data) != 0;
        if ((rewritten || bodiless) && strcasecmp(name.c_str(), "Content-Length") == 0) skip = true;
        if (skip) continue;
        std::string line = value;
        if (!parameters.empty() && strcasecmp(name.c_str(), "Content-Type") == 0) line += "; " + parameters;
        head += name + ": " + line + "\r\n";
    }
    return head + "Connection: close\r\n\r\n";
}

namespace {

struct ClientOut {
    // Must stay the first member: the library passes around a pointer to this stream, and of()
    // casts it back to the whole ClientOut.
    HTStream stream;
    HostRequest *request;
};

HostRequest *of(HTStream *stream) { return reinterpret_cast<ClientOut *>(stream)->request; }
bool body_dropped(HostRequest *request) {
    HTAPIdata *data = request->context.api_data;
    return data != nullptr && HTAPI_CONDITIONAL_STATUS(data) != 0;
}
// Writes, headers and free all come through here, so whichever is first sends the head, ahead of
// any body byte and once only. The flag is set before the write, which makes a repeated call
// harmless.
void ensure_head(HostRequest *request) {
    if (request->head_sent) return;
    request->head_sent = true;
    send_raw(request, ResponseHead(request));
}
int out_write(HTStream *stream, const char *data, int length) {
    HostRequest *request = of(stream);
    ensure_head(request);
    // A dropped body still reports success, so the streams in front go on as usual. Negative and
    // zero lengths send nothing, but the head has gone out by then.
    if (!body_dropped(request) && length > 0) send_raw(request, std::string(data, static_cast<size_t>(length)));
    return 0;
}
// Releases no memory, because the stream is a block in the request's pool. Its work is to give an
// answer without a body its head.
int out_free(HTStream *stream) {
    ensure_head(of(stream));
    return 0;
}
int out_put_character(HTStream *stream, int c) {
    const char byte = static_cast<char>(c);
    return out_write(stream, &byte, 1);
}
int out_put_string(HTStream *stream, const char *text) { return out_write(stream, text, static_cast<int>(std::strlen(text))); }
int out_status(HTStream *, int *status) {
    if (status != nullptr) *status = 0;
    return 0;
}
int out_message(HTStream *, int, void *) { return 0; }
// The headers passed in are not used: ResponseHead builds the head from the record's list and the
// edits. The result tells the caller that the head has been sent.
int out_put_headers(HTStream *stream, HTResponseStatus *) {
    ensure_head(of(stream));
    return HT_STREAM_PUT_HEADERS_SENT;
}
// The entries are positional and must follow the order of HTStreamClass. out_free fills the first
// two slots, so both ways of ending the stream do the same.
const HTStreamClass kClientOut = {"ClientOut", out_free, out_free, out_put_character, out_put_string, out_write,
                                  out_status,  out_message, out_put_headers};

}  // namespace

// One client stream per request; later calls return the same one. ForwardRequest compares its
// chain with it to see whether anything stands in front.
HTStream *ClientOut_new(HostRequest *request) {
    if (request->client != nullptr) return request->client;
    auto *out = static_cast<ClientOut *>(HostPool_alloc(request, sizeof(ClientOut)));
    out->stream.isa = &kClientOut;
    out->request = request;
    request->client = &out->stream;
    return request->client;
}

HTStream *ResponseChain(HostRequest *request) {
    if (request->chain != nullptr) return request->chain;
    Library &library = TheLibrary();
    HTStream *target = ClientOut_new(request);
    HTAPIRequest *record = &request->record;
    if (record->response_headers == nullptr) record->response_headers = &request->origin_headers;
    auto &modules = plugins().transmogrifiers;
    // The chain is built from the client outwards, so both loops run backwards to keep option
    // order. With filters A, B and transmogrifiers X, Y, a byte passes A, B, X, Y and then the
    // client stream.
    for (auto module = modules.rbegin(); module != modules.rend(); ++module)
        target = library.transmogrify_new(target, &*module, record);
    const auto &filters = plugins().filters;
    HTAPIdata *data = request->context.api_data;
    for (auto filter = filters.rbegin(); filter != filters.rend(); ++filter) {
        if (data != nullptr) data->init_string = HostPool_strdup(request, filter->init);
        target = library.filter_new(target, filter->open, filter->write, filter->close, record);
    }
    // Stored before the headers go in, so a call back to this function during putHeaders gets this
    // chain and does not build a second one.
    request->chain = target;
    // The headers enter at the front of the chain. Without filters that is the client stream,
    // which sends the head at once, so the status and the header edits must be in place before
    // this call.
    target->isa->putHeaders(target, static_cast<HTResponseStatus *>(record->response_headers));
    return target;
}

// ---- forwarding

namespace {

struct Origin {
    std::string host_port, host, port, target;  // target: what the request line names
};

bool origin_of(HostRequest *request, Origin &origin) {
    HTAPIRequest &record = request->record;
    const std::string fetched = record.proxy_path != nullptr ? record.proxy_path : "";
    std::string via = record.use_proxy != nullptr ? record.use_proxy : "";
    // The no-authentication forward names its target as the proxy URL too.
    if (via == fetched) via.clear();
    const std::string &connect_to = via.empty() ? fetched : via;
    // Other schemes are refused, and ForwardRequest turns that into -1.
    if (connect_to.rfind("http://", 0) != 0) return false;
    const std::string rest = connect_to.substr(7);
    const size_t slash = rest.find('/');
    // "origin:81/a?b" gives host_port "origin:81", host "origin", port "81" and the target "/a?b".
    // Without a colon the port is 80, and without a slash the target is "/".
    origin.host_port = rest.substr(0, slash);
    const size_t colon = origin.host_port.rfind(':');
    origin.host = origin.host_port.substr(0, colon);
    origin.port = colon == std::string::npos ? "80" : origin.host_port.substr(colon + 1);
    if (!via.empty()) {
        origin.target = fetched;  // absolute form to the next proxy
    } else {
        origin.target = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    return !origin.host.empty();
}

// Tries the first IPv4 address found and no other. SOCK_CLOEXEC keeps the descriptor out of
// programs that this process starts. The result is -1 on failure; otherwise the caller closes the
// descriptor.
int connect_origin(const Origin &origin) {
    struct addrinfo hints = {}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(origin.host.c_str(), origin.port.c_str(), &hints, &found) != 0) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    return fd;
}

bool write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        // send may take only part of the data, so the loop moves on by what was written.
        // MSG_NOSIGNAL makes a peer that has closed an error result; without it SIGPIPE could end
        // the process.
        const ssize_t written = ::send(fd, data, length, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written, length -= static_cast<size_t>(written);
    }
    return true;
}

// Reads what the client still sends through the library's own body reader,
// so that its stored copy is what the origin gets.
bool consume_body(HostRequest *request) {
    Library &library = TheLibrary();
    if (library.read == nullptr) return true;
    const long saved = request->context.step;
    // The body is read as if in the service step, whichever step the forward was called from. The
    // old value comes back after the loop, on success and failure alike.
    request->context.step = 7;
    std::vector<char> buffer(1 << 20);
    long rc = 0;
    bool chunked = request->protocol.transfer_encoding != nullptr;
    // 8 is the code this loop takes as the end of the body. Starting with it skips the reader when
    // there is nothing to fetch, and the function still reports success.
    if (!chunked && request->record.remaining_body <= 0) rc = 8;
    while (rc == 0) {
        unsigned long length = buffer.size();
        library.read(&request->record, buffer.data(), &length, &rc);
        // A chunk larger than the buffer: grow and ask again.
        if (rc == 6) {
            // With code 6, length holds the size the reader needs, and the buffer becomes one byte
            // larger than that. Clearing rc keeps the loop going.
            buffer.resize(length + 1);
            rc = 0;
        }
    }
    request->context.step = saved;
    return rc == 8;
}

}  // namespace

// Returns -1 just for failures that come before anything of the answer is passed to the client, so
// the caller can still send an error page. Once the origin's head has been read the result is 0,
// even if its body breaks off.
long ForwardRequest(HostRequest *request) {
    HTAPIRequest &record = request->record;
    HTAPIdata *data = request->context.api_data;
    Origin origin;
    if (!origin_of(request, origin)) return -1;
    // The body goes out from where it lies: a stored upload may be as large
    // as the memory allows, and a copy would double it.
    std::string_view body;
    bool chunked = false;
    // A body set on the record replaces the client's, which is then not read here at all.
    if (record.body != nullptr) {
        body = std::string_view(record.body, static_cast<size_t>(record.body_length));
    } else {
        const bool was_chunked = request->chunked_request;
        if (!consume_body(request)) return -1;
        if (record.stored_body != nullptr) body = std::string_view(record.stored_body, static_cast<size_t>(record.stored_length));
        // The stored bytes go out unchanged, so a request that came in chunks is announced as
        // chunked again. An empty one is not.
        chunked = was_chunked && !body.empty();
    }
    const int fd = connect_origin(origin);
    if (fd < 0) return -1;
    // The library's data may override the method, the Host value and the content type; where it
    // does not, the request's own are used.
    const long method = data != nullptr && data->method_override != 0 ? data->method_override : request->protocol.method[1];
    std::string head = std::string(HTMethod_name(static_cast<int>(method))) + " " + origin.target + " HTTP/1.0\r\n";
    head += "Host: " + std::string(data != nullptr && data->forward_host != nullptr ? data->forward_host : origin.host_port) + "\r\n";
    for (const auto &[name, value] : request->forwarded) {
        if (data != nullptr && data->forward_content_type != nullptr && strcasecmp(name.c_str(), "Content-Type") == 0) continue;
        // The body's framing is the host's, below: a length a plug-in set
        // (as the forward calls do for their bodies) must not come twice.
        if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0) continue;
        head += name + ": " + value + "\r\n";
    }
    if (data != nullptr && data->forward_content_type != nullptr)
        head += std::string("Content-Type: ") + data->forward_content_type->name + "\r\n";
    // At most one of the two framing headers is sent. Methods 3 and 4 get "Content-Length: 0" even
    // for an empty body, while the others then have no framing header.
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (!body.empty() || method == 3 || method == 4) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!write_all(fd, head.data(), head.size()) || !write_all(fd, body.data(), body.size())) {
        ::close(fd);
        return -1;
    }
    // The answer: head, then the body until the origin closes.
    std::string received;
    char buffer[16384];
    size_t end = std::string::npos;
    // The head may come in several pieces, and the last piece may already hold the start of the
    // body, which is kept in rest.
    while (end == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
        end = received.find("\r\n\r\n");
        // Limits a head that does not end to about 1 MiB. The test follows the search, so a head
        // completed by the last read is still accepted.
        if (received.size() > 1 << 20) break;
    }
    if (end == std::string::npos) {
        ::close(fd);
        return -1;
    }
    request->origin_head = received.substr(0, end + 4);
    record.raw_header_length = static_cast<long>(end + 4);
    std::string rest = received.substr(end + 4);
    size_t line_end = request->origin_head.find("\r\n");
    const std::string status_line = request->origin_head.substr(0, line_end);
    const size_t space = status_line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404 and the reason "Not Found". A status line without a blank
    // counts as 502 with no reason.
    request->origin_status = space != std::string::npos ? std::atol(status_line.c_str() + space + 1) : 502;
    const size_t reason_at = status_line.find(' ', space + 1);
    request->origin_reason = reason_at != std::string::npos ? status_line.substr(reason_at + 1) : "";
    if (record.header_list == nullptr) {
        record.header_list = static_cast<HTAPIList *>(HostPool_alloc(request, sizeof(HTAPIList)));
    }
    // New headers go behind those already in the list, after the empty first node.
    HTAPIList *tail = record.header_list;
    while (tail->next != nullptr) tail = tail->next;
    size_t at = line_end + 2;
    // The last header's line break is the first half of the marker at end, so the search below
    // finds one for each line and the loop stops before the blank line.
    while (at < end) {
        const size_t next = request->origin_head.find("\r\n", at);
        const std::string line = request->origin_head.substr(at, next - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            // Each header is kept twice: as a pair in origin_headers, which ResponseChain offers
            // to the streams, and as a raw line in the list, from which ResponseHead writes the
            // answer. A line without a colon is in neither.
            request->origin_headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            auto *node = static_cast<HTAPIList *>(HostPool_alloc(request, sizeof(HTAPIList)));
            node->object = HostPool_strdup(request, line);
            tail->next = node;
            tail = node;
        }
        at = next + 2;
    }
    // The plug-ins' status and reason win over the origin's.
    record.status = request->status_edit != 0 ? request->status_edit : request->origin_status;
    // A changed status without a changed reason gets the standard text: an origin's "200 OK"
    // edited to 403 must not go out as "403 OK".
    record.reason = HostPool_strdup(request, !request->reason_edit.empty() ? request->reason_edit
                                             : request->status_edit != 0 ? std::string(HostReason(record.status))
                                                                         : request->origin_reason);
    // An answer whose body is dropped has nothing to filter, so it goes straight to the client
    // stream.
    HTStream *chain = body_dropped(request) ? ClientOut_new(request) : ResponseChain(request);
    if (chain == request->client) ensure_head(request);
    long body_length = 0;
    auto pass = [&](const char *bytes, size_t length) {
        // Counts the bytes as the origin sent them, before a filter changes them.
        body_length += static_cast<long>(length);
        if (length > 0) chain->isa->write(chain, bytes, static_cast<int>(length));
    };
    pass(rest.data(), rest.size());
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        pass(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    record.raw_body_length = body_length;
    // Cleared before the free: if a plug-in called this forward, finish_output runs later and
    // would otherwise free the same chain again.
    if (data != nullptr) data->output_stream = nullptr;
    request->chain = nullptr;
    chain->isa->free(chain);
    return 0;
}

// ---- start, serve, stop

bool PluginHost_start() {
    const Options &options = TheHost().options;
    // Running without a library is a valid setup, so this is a success; the handle stays unset.
    if (options.library.empty()) return true;
    if (pthread_key_create(&request_key, nullptr) != 0) return false;
    Library &library = TheLibrary();
    // RTLD_GLOBAL lets plug-ins loaded later resolve their calls against this library, so it has
    // to be opened before any of them.
    library.handle = dlopen(options.library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library.handle == nullptr) {
        std::fprintf(stderr, "proxyhost: load \"%s\": %s\n", options.library.c_str(), dlerror());
        return false;
    }
    if (!bind(library.handle, "set_api_callbacks", library.set_api_callbacks) ||
        !bind(library.handle, "HTAPIdata_new", library.data_new) ||
        !bind(library.handle, "HTAPIdata_delete", library.data_delete) ||
        !bind(library.handle, "HTFilterstream_new", library.filter_new) || !bind(library.handle, "HTCGI_new", library.cgi_new) ||
        !bind(library.handle, "HTTransmogrify_new", library.transmogrify_new) ||
        !bind(library.handle, "HTAPIAsyncReq_done", library.async_done) || !bind(library.handle, "HTREAD", library.read))
        return false;
    // Static, so the table outlives this call should the library keep its address. It is handed
    // over before the first plug-in is loaded.
    static HTAPIcallbacks table;
    PluginHost_fillTable(table);
    if (library.set_api_callbacks(table) != 0) return false;
    for (const std::string &step : options.steps)
        if (!load_step(step)) return std::fprintf(stderr, "proxyhost: bad --step '%s'\n", step.c_str()), false;
    for (const std::string &filter : options.datafilters)
        if (!load_filter(filter)) return std::fprintf(stderr, "proxyhost: bad --datafilter '%s'\n", filter.c_str()), false;
    for (const std::string &module : options.transmogrifiers)
        if (!load_transmogrifier(module)) return std::fprintf(stderr, "proxyhost: bad --transmogrifier '%s'\n", module.c_str()), false;
    plugins().server.host_name = const_cast<char *>("proxyhost");
    plugins().server.server_root = const_cast<char *>("/");
    // This request is kept after start because PluginHost_stop runs the server-term steps on the
    // same handle.
    HostRequest *server = HostRequest_new(PluginRequestHead{"GET", "/", "HTTP/1.0", {}});
    server->context.api_data = library.data_new(&server->record);
    plugins().server_request = server;
    pthread_setspecific(request_key, &server->record);
    // The result is not used: a server-init step that fails is reported by run_step but does not
    // stop the host.
    run_step(server, 0);
    pthread_setspecific(request_key, nullptr);
    return true;
}

bool PluginHost_active() { return TheLibrary().handle != nullptr; }

void PluginHost_stop() {
    HostRequest *server = plugins().server_request;
    // There is no such request when no library was configured or start gave up early, so stopping
    // is then a no-op.
    if (server == nullptr) return;
    pthread_setspecific(request_key, &server->record);
    run_step(server, 12);
    pthread_setspecific(request_key, nullptr);
}

void PluginHost_serve(const PluginRequestHead &head, SessionInfo *session, HTSocket *socket, HTThdGlobals *thread) {
    Library &library = TheLibrary();
    HostRequest *request = HostRequest_new(head);
    request->socket = socket;
    request->thread = thread;
    request->input = session->input;
    request->protocol.client_input = session->input;
    // The request line and headers were read before the request existed.
    CountClientBytes(request);
    std::snprintf(request->connection.client_address, sizeof request->connection.client_address, "%s",
                  FetchHTClientHost(thread));
    request->client_port = ClientPort(thread);
    std::snprintf(request->connection.server_address, sizeof request->connection.server_address, "%s", "127.0.0.1");
    // What the SSL handshake of the connection settled (SSL listener only).
    const HTSessionState &ssl = thread->session_state;
    if (ssl.client_cert_dn[0] != '\0') request->connection.client_certificate_dn = HostPool_strdup(request, ssl.client_cert_dn);
    if (ssl.ssl_cipher[0] != '\0') request->connection.cipher_suite = HostPool_strdup(request, ssl.ssl_cipher);
    HTAPIRequest *record = &request->record;
    // Must come before the first step, since run_step passes each plug-in its init string through
    // this data.
    request->context.api_data = library.data_new(record);
    pthread_setspecific(request_key, record);
    long outcome = 0;
    for (long code : {1L, 2L, 4L, 5L, 6L, 14L, 7L}) {
        outcome = run_step(request, code);
        // Before the service step, 200 just ends the plug-ins of that step and the request goes
        // on. In the service step it means the request has been answered.
        if (outcome == 200 && code != 7) outcome = 0;
        if (outcome >= 400 || (outcome == 200 && code == 7)) break;
        HTAPIdata *data = request->context.api_data;
        // A request already forwarded by a plug-in skips the remaining steps, which could answer
        // it a second time.
        if (data != nullptr && (data->flags & 1) != 0) break;
    }
    HTAPIdata *data = request->context.api_data;
    const bool forwarded_by_plugin = data != nullptr && (data->flags & 1) != 0;
    if (outcome >= 400) {
        answer_error(request, outcome);
    } else if (outcome == 200 || forwarded_by_plugin) {
        finish_output(request);
    } else if (request->proxied) {
        // The forward itself sends nothing before it returns -1, but a plug-in may have sent a
        // head earlier, and a second one would end up in the body.
        if (ForwardRequest(request) < 0 && !request->head_sent) answer_error(request, 502);
    } else {
        answer_error(request, 404);
    }
    // Log and postexit plug-ins run for each outcome, errors included, after the answer and while
    // the records still exist.
    run_step(request, 10);
    run_step(request, 13);
    // Logs the status the client saw: a conditional one wins, as in ResponseHead.
    AccessLog(thread, head.method + " " + head.url + " " + head.version,
              static_cast<int>(data != nullptr && HTAPI_CONDITIONAL_STATUS(data) != 0 ? HTAPI_CONDITIONAL_STATUS(data)
                                                                                       : record->status));
    // The order matters: first the thread lets go of the record, then the library frees its data,
    // for which it needs the record, and last the request goes with its pool.
    pthread_setspecific(request_key, nullptr);
    library.data_delete(data, record);
    HostRequest_delete(request);
}

// The result points inside a HostRequest and must not be freed by itself. It has no socket, so
// output written to it is discarded; without a loaded library it has no api_data either.
HTAPIRequest *PluginHost_newRequest(const PluginRequestHead &head) {
    HostRequest *request = HostRequest_new(head);
    if (TheLibrary().data_new != nullptr) request->context.api_data = TheLibrary().data_new(&request->record);
    return &request->record;
}
void PluginHost_deleteRequest(HTAPIRequest *request) { HostRequest_delete(Host_of(request)); }
void PluginHost_setThreadRequest(HTAPIRequest *request) { pthread_setspecific(request_key, request); }

}  // namespace proxyhost
