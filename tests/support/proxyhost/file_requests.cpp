/*
 * Turns a client's header lines into the accept lists of a library request, and puts an HTTP head
 * in front of the body the library then produces. Preparation fills the lists first and, for file
 * URLs, negotiates a welcome file or variant afterwards, since that choice reads the request. The
 * conversions registered here lead to one stream, which sits between the library and the client
 * sink. That stream holds back the head until the first byte or the end of the body, so facts
 * learned in between, such as a modification time, can still go into it.
 */
#include "file_requests.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client_stream.h"
#include "library/file/local_file.h"
#include "library/file/negotiation.h"
#include "library/file/suffixes.h"

namespace proxyhost {
namespace {

struct Accepted {
    std::string name;
    float quality;
};

// "a;q=0.5, b" as names with qualities (1 when none is given).
std::vector<Accepted> accept_items(const std::string &value) {
    std::vector<Accepted> items;
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        std::string item = value.substr(start, end - start);
        // For the last item end is the size of the value, so start passes it and the loop ends.
        start = end + 1;
        float quality = 1.0f;
        const size_t semicolon = item.find(';');
        if (semicolon != std::string::npos) {
            const size_t q = item.find("q=", semicolon);
            if (q != std::string::npos) quality = std::strtof(item.c_str() + q + 2, nullptr);
            // Parameters are cut off only after the quality has been read from them.
            item.erase(semicolon);
        }
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        if (first == std::string::npos) continue;
        items.push_back({item.substr(first, last - first + 1), quality});
    }
    return items;
}

// Names match without regard to case and the first matching line wins; repeated lines are not
// merged. The pointer goes into the caller's strings, so it is good only while headers lives
// unchanged.
const char *header(const HeaderLines &headers, const char *name) {
    for (const auto &[key, value] : headers)
        if (strcasecmp(key.c_str(), name) == 0) return value.c_str();
    return nullptr;
}

// The list is taken by reference, so a list made here lands in the request's own field. An absent
// header leaves the field as it was, while a present but empty one still creates an empty list.
void fill_accept(HTList *&list, const char *value, void (*add)(HTList *, char *, float, HTThdGlobals *),
                 HTThdGlobals *record) {
    if (value == nullptr) return;
    if (list == nullptr) list = HTList_new(record);
    // Each name is copied into the record's pool because the parsed items die with this loop.
    for (const Accepted &item : accept_items(value)) add(list, HTMemPoolStrdup(item.name.c_str(), record), item.quality, record);
}

// The head of a file or listing body, written before its first byte.
struct FileHead {
    // Must stay the first member: self() casts the library's HTStream pointer straight back to the
    // whole FileHead.
    HTStream stream;
    HTStream *sink;
    HTRequest *request;
    HTAtom *type;
    HTThdGlobals *record;
    bool headed;
    // Zero means no time was reported; head_block then falls back on the file's own time, if there
    // is one.
    time_t last_modified;
};

FileHead *self(HTStream *stream) { return reinterpret_cast<FileHead *>(stream); }

// Gives, for 784111777, "Sun, 06 Nov 1994 08:49:37 GMT". The day and month names come from
// strftime and follow LC_TIME, so the process has to stay in the C locale for them to be English.
std::string http_date(time_t when) {
    struct tm utc = {};
    char text[64];
    gmtime_r(&when, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// These names say how bytes travel and not that the content was transformed, so head_block writes
// no Content-Encoding for them.
bool plain_encoding(const char *name) {
    return std::strcmp(name, "binary") == 0 || std::strcmp(name, "7bit") == 0 || std::strcmp(name, "8bit") == 0;
}

// In parse mode an HTTP/1.1 client keeps its connection after a body of
// known length, as after any other such response.
bool keeps_alive(FileHead *head, bool length_known) {
    HTThdGlobals *record = head->record;
    SessionInfo *session = record->request.client_connection;
    if (!length_known || !TheHost().options.parse || session == nullptr || session->keep_alive == -1) return false;
    // The class name is checked before the cast below, which would read foreign memory for another
    // kind of sink.
    if (head->sink->isa == nullptr || std::strcmp(head->sink->isa->name, "ClientStream") != 0) return false;
    auto *client = reinterpret_cast<ClientStream *>(head->sink);
    if (!client->client_http11) return false;
    client->keep_alive = true;
    return true;
}

// Builds the head from one of two sources: a regular file is described by its name and stat data,
// anything else by what the request and record carry.
std::string head_block(FileHead *head) {
    HTRequest *request = head->request;
    HTThdGlobals *record = head->record;
    const struct stat *status = request->stat_cache;
    const bool regular = status != nullptr && S_ISREG(status->st_mode);
    HTAtom *encoding = nullptr, *language = nullptr, *charset = nullptr;
    if (regular) {
        const char *local = HTLocalName(HTAnchor_physical(request->anchor), record);
        HTFileFormat(local, &encoding, &language, &charset, record);
    } else {
        // A gateway leaves what its document's name says on the request.
        encoding = request->content_encoding;
        language = request->content_language;
        charset = request->content_charset;
    }
    std::string block = "HTTP/1.0 200 OK\r\nContent-Type: ";
    block += HTAtom_getName(head->type);
    if (charset != nullptr) block += std::string("; charset=") + HTAtom_getName(charset);
    block += "\r\n";
    if (encoding != nullptr && !plain_encoding(HTAtom_getName(encoding)))
        block += std::string("Content-Encoding: ") + HTAtom_getName(encoding) + "\r\n";
    if (language != nullptr) block += std::string("Content-Language: ") + HTAtom_getName(language) + "\r\n";
    // A gateway's length is the one its server told (a listing's size).
    const long long length = regular ? static_cast<long long>(status->st_size) : record->request.response_content_length;
    // An empty regular file still gets "Content-Length: 0", but for other answers 0 counts as
    // unknown and the header is left out.
    if (regular || length > 0) block += "Content-Length: " + std::to_string(length) + "\r\n";
    const time_t modified = head->last_modified != 0 ? head->last_modified : (regular ? status->st_mtime : 0);
    if (modified != 0) block += "Last-Modified: " + http_date(modified) + "\r\n";
    if (request->vary != nullptr) {
        // Leading separators are skipped, so ", Accept" is sent as "Accept"; a value of separators
        // alone gives no header.
        const char *names = request->vary;
        while (*names == ',' || *names == ' ') ++names;
        if (*names != '\0') block += std::string("Vary: ") + names + "\r\n";
    }
    return block + (keeps_alive(head, regular || length > 0) ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
}

// Each path that sends body bytes or ends the stream normally comes through here, and the flag
// lets only the first of them write.
void ensure_head(FileHead *head) {
    if (head->headed) return;
    head->headed = true;
    // An HTTP/0.9 client gets the body alone.
    if (head->record->request.client_http_version <= 0) return;
    const std::string block = head_block(head);
    head->sink->isa->write(head->sink, block.data(), static_cast<int>(block.size()));
}

// Writing the head here too gives an empty body its status line and headers. The FileHead itself
// is not released, since it belongs to the record's pool.
int head_free(HTStream *stream) {
    ensure_head(self(stream));
    return self(stream)->sink->isa->free(self(stream)->sink);
}
// An abort adds no head of its own; it only passes on to the sink.
int head_abort(HTStream *stream) { return self(stream)->sink->isa->abort(self(stream)->sink); }
int head_write(HTStream *stream, const char *data, int length) {
    ensure_head(self(stream));
    return self(stream)->sink->isa->write(self(stream)->sink, data, length);
}
int head_put_character(HTStream *stream, int c) {
    const char byte = static_cast<char>(c);
    return head_write(stream, &byte, 1);
}
int head_put_string(HTStream *stream, const char *text) {
    return head_write(stream, text, static_cast<int>(std::strlen(text)));
}
int head_status(HTStream *stream, int *status) { return self(stream)->sink->isa->status(self(stream)->sink, status); }
// The modification time is kept for the head and not passed on, so it must arrive before the first
// byte. Other messages go to the sink.
int head_message(HTStream *stream, int message, void *argument) {
    if (message == HT_STREAM_MSG_LAST_MODIFIED && argument != nullptr) {
        self(stream)->last_modified = *static_cast<time_t *>(argument);
        return 0;
    }
    return self(stream)->sink->isa->catchMessage(self(stream)->sink, message, argument);
}
int head_put_headers(HTStream *stream, HTResponseStatus *status) {
    return self(stream)->sink->isa->putHeaders(self(stream)->sink, status);
}

// The entries are positional and must follow the order of HTStreamClass.
const HTStreamClass kFileHead = {"FileHead", head_free,   head_abort,   head_put_character, head_put_string,
                                 head_write, head_status, head_message, head_put_headers};

HTStream *file_head(HTRequest *request, void *, HTAtom *input, HTAtom *, HTStream *sink, HTThdGlobals *record) {
    // Zeroed memory matters: headed starts false and last_modified starts as unknown.
    auto *head = static_cast<FileHead *>(HTMemPool_calloc(1, sizeof(FileHead), record));
    head->stream.isa = &kFileHead;
    head->sink = sink;
    head->request = request;
    head->type = input;
    head->record = record;
    return &head->stream;
}

bool ends_with_slash(const char *path) {
    const size_t length = std::strlen(path);
    return length > 0 && path[length - 1] == '/';
}

// Directories get their welcome file and missing files their best variant;
// the library names the file it sends from the request URL.
void negotiate(HTRequest *request, HTThdGlobals *record) {
    const char *address = request->anchor->address;
    if (!HTFile_isLocalHost(address, record)) return;
    char *local = HTLocalName(address, record);
    // The root check comes before stat and HTMulti, so a path outside the roots is not even looked
    // up.
    if (local == nullptr || !HTFileRoot_permits(local, record)) return;
    struct stat status = {};
    // Anything that exists under its exact name is left alone, including a directory named without
    // its final slash.
    if (!ends_with_slash(local) && ::stat(local, &status) == 0) return;
    char *chosen = HTMulti(request, local, &status, record);
    if (chosen == nullptr || std::strcmp(chosen, local) == 0) return;
    // HTMulti answers with a file path, so it is escaped again to serve as a URL. When "/paper" is
    // missing and "/paper.en.html" is chosen, the latter becomes the request URL.
    record->request.request_url = HTEscape(chosen, URL_PATH, record);
}

}  // namespace

bool IsFileUrl(const std::string &url) { return strncasecmp(url.c_str(), "file:", 5) == 0; }

bool IsGopherUrl(const std::string &url) { return strncasecmp(url.c_str(), "gopher:", 7) == 0; }

// The order matters: negotiation hands the request to HTMulti, which needs the accept lists
// already filled.
void PrepareFileRequest(HTRequest *request, const HeaderLines &headers, HTThdGlobals *record) {
    PrepareGatewayRequest(request, headers, record);
    negotiate(request, record);
}

void PrepareGatewayRequest(HTRequest *request, const HeaderLines &headers, HTThdGlobals *record) {
    if (request->conversions == nullptr) request->conversions = HTList_new(record);
    const char *accept = header(headers, "Accept");
    for (const Accepted &item : accept_items(accept != nullptr ? accept : "*/*"))
        HTSetConversion(request->conversions, item.name.c_str(), "www/present", file_head, HTAtom_for("FileHead"),
                        item.quality, 0, 0, record);
    fill_accept(request->encodings, header(headers, "Accept-Encoding"), HTAcceptEncoding, record);
    fill_accept(request->languages, header(headers, "Accept-Language"), HTAcceptLanguage, record);
    fill_accept(request->charsets, header(headers, "Accept-Charset"), HTAcceptCharset, record);
    HTClient_lookup(header(headers, "User-Agent"), record);
    request->use_default_converter = 1;
    // The default converter is file_head as well, so a type taken by that route gets the same
    // head.
    request->default_converter = file_head;
}

}  // namespace proxyhost
