// The load function of the "gopher" protocol: one connection per request,
// the selector (or search) sent in one piece, the answer read by item type.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/file/suffixes.h"
#include "library/gopher/gopher.h"
#include "library/gopher/gopher_lines.h"
#include "library/memory/mem_pool.h"
#include "library/net/socket.h"
#include "library/nls/catalog.h"
#include "library/session/input_socket.h"
#include "library/stream/copy_loops.h"
#include "library/stream/presentation.h"
#include "library/trace/trace.h"
#include "library/url/url.h"
#include "runtime/markup/html_escape.h"

namespace {

using weblib_gopher::GopherAddress;

constexpr int kProxyCatalogue = 4;

// Compares pointers, which relies on equal names sharing one atom.
bool wants_save(const HTRequest *request) { return request->output_format == HTAtom_for("www/save"); }

void put(HTStream *stream, const std::string &text) {
    stream->isa->write(stream, text.data(), static_cast<int>(text.size()));
}

// The pattern, also when it comes from the catalogue, must take exactly two strings, source format
// first. snprintf cuts a long message to fit the buffer. The error_code set here is what
// read_answer checks for after HTParseSocket.
int no_stream(HTAtom *format, HTRequest *request, HTThdGlobals *record) {
    const char *pattern = nlsGetString(kProxyCatalogue, 1, 804, "Sorry, can't convert from %s to %s.");
    char text[512];
    std::snprintf(text, sizeof text, pattern, HTAtom_getName(format), HTAtom_getName(request->output_format));
    request->error_code = HT_ERROR_CANNOT_CONVERT;
    return HTLoadError(request, 501, text, record);
}

// The page of an index item asked for without keywords.
int search_page(HTRequest *request, const char *address, const char *lines, HTThdGlobals *record) {
    // The save form is plain text of unknown type; the other form is HTML with an <isindex> field
    // for the keywords.
    const bool save = wants_save(request);
    HTAtom *format = save ? WWW_UNKNOWN : WWW_HTML;
    HTStream *stream = HTStreamStack(format, request, record);
    if (stream == nullptr) return no_stream(format, request, record);
    if (save) put(stream, std::string(address) + " index");
    else put(stream, "<h1>" + HtmlEscape(address) + " index</h1><isindex>");
    put(stream, lines);
    // A title the anchor already has is kept.
    if (!save && HTAnchor_title(request->anchor) == nullptr) HTAnchor_setTitle(request->anchor, address);
    stream->isa->free(stream);
    return HT_LOADED;
}

constexpr char kGopherSearchLines[] =
    "\nThis is a searchable Gopher index. Please enter keywords to search for.\n";
constexpr char kCsoSearchLines[] =
    "\nThis is a searchable index of a CSO database.\n Please enter keywords to search for. The keywords that you "
    "enter will allow you to search on a person's name in the database.\n";

// The type of a document from its name's suffixes; their encoding, language
// and charset go to the request for whoever heads the body.
HTAtom *document_format(const std::string &selector, HTRequest *request, HTThdGlobals *record) {
    // These start as null so that whatever HTFileFormat does not find is stored as null, replacing
    // values the request held before.
    HTAtom *encoding = nullptr, *language = nullptr, *charset = nullptr;
    HTAtom *type = HTFileFormat(selector.c_str(), &encoding, &language, &charset, record);
    request->content_encoding = encoding;
    request->content_language = language;
    request->content_charset = charset;
    // A name without a known suffix is treated as binary, so its bytes are not taken for text.
    return type == nullptr || type == WWW_UNKNOWN ? WWW_BINARY : type;
}

// For a socket already counted by IncLibSNMPOutboundAssociations; closing and uncounting go
// together, and each must happen once per connection.
void close_socket(HTSocket *socket, HTThdGlobals *record) {
    HTSOCKET_CLOSE(socket, record);
    DecLibSNMPOutboundAssociations();
}

// The answer, read by the item type; a negative result only when an error
// page was written for it.
int read_answer(const GopherAddress &address, HTInputSocket *input, HTRequest *request, HTThdGlobals *record) {
    // Menus and CSO answers need a writer that understands their lines, so they get a stream of
    // their own. Other types go to HTParseSocket with a format chosen from the item type, or from
    // the name for the binary and image types.
    const bool save = wants_save(request);
    const char type = address.type;
    if (type == '1' || type == '7' || type == '2') {
        HTAtom *format = save ? WWW_UNKNOWN : WWW_HTML;
        HTStream *stream = HTStreamStack(format, request, record);
        if (stream == nullptr) return no_stream(format, request, record);
        // Type "2" is a CSO answer with its own line format. Type "7" results arrive as a menu and
        // share the menu writers.
        if (type == '2') save ? save_cso(input, stream, record) : parse_cso(input, stream, record);
        else if (save) save_menu(input, stream, record);
        else parse_menu(input, request->anchor, stream, record);
        return HT_LOADED;
    }
    // Covers type "0" and the types without a case below, such as "w".
    HTAtom *format = WWW_PLAINTEXT;
    switch (type) {
        case '4': case '5': case '6': case '9': case ':': case 'I':
            // The suffix is looked up in the decoded selector, because an escaped name such as
            // "a%2egz" would hide it.
            format = document_format(weblib_gopher::DeEscape(address.selector), request, record);
            break;
        case 'b': format = WWW_BOOK; break;
        case 'g': format = HTAtom_for("image/gif"); break;
        case 'h': format = WWW_HTML; break;
        case 's': format = WWW_AUDIO; break;
        default: break;
    }
    // A copy cut short still ends the answer; only a refused conversion has a page of its own.
    const int result = HTParseSocket(format, input, request, record);
    // The error code tells the two failures apart: after a refused conversion the negative result
    // is passed on, while any other failure counts as loaded.
    return result < 0 && request->error_code == HT_ERROR_CANNOT_CONVERT ? result : HT_LOADED;
}

}  // namespace

extern "C" {

// Checks the address and answers requests without keywords before it opens a connection, so those
// paths have nothing to close. After that it connects, sends the command, reads the answer and
// closes. Failures give a negative result or an error status, with error_code set once the
// arguments have passed the first check.
int HTLoadGopher(HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr || request->anchor == nullptr || record == nullptr) return -1;
    const char *physical = HTAnchor_physical(request->anchor);
    if (physical == nullptr) {
        request->error_code = HT_ERROR_GOPHER_NO_PHYSICAL;
        return -3;
    }
    if (*physical == '\0') {
        request->error_code = HT_ERROR_GOPHER_EMPTY_ADDRESS;
        return -2;
    }
    struct sockaddr_in server = {};
    server.sin_family = AF_INET;
    // Set before HTParseInet, so that a port given in the address can replace the default of 70;
    // the final value is read back for HTSocket_new.
    server.sin_port = htons(HT_GOPHER_DEFAULT_PORT);
    char *host = HTParse(physical, "", PARSE_HOST, record);
    if (host == nullptr || HTParseInet(&server, host, record) != 0) {
        request->error_code = errno;
        return -1;
    }
    const char *path = HTParse(physical, "", PARSE_PATH | PARSE_PUNCTUATION, record);
    // With no path the request is for the server's top menu, type "1" with an empty selector.
    const GopherAddress address = weblib_gopher::SplitGopherPath(path != nullptr ? path : "/");
    const char *shown = HTAnchor_address(request->anchor);
    if (shown == nullptr) shown = physical;
    // Without keywords there is nothing to send, so the search page is made here without
    // contacting the server.
    if (address.type == '7' && address.query.empty()) return search_page(request, shown, kGopherSearchLines, record);
    if (address.type == '2' && address.query.empty()) {
        // Saving a CSO search without a query is refused with an error code, whereas a type "7"
        // item still gets its text page.
        if (wants_save(request)) {
            request->error_code = HT_ERROR_CSO_SAVE_WITHOUT_QUERY;
            return -2;
        }
        return search_page(request, shown, kCsoSearchLines, record);
    }
    // The line ends the request on the server's side: nothing of it may end
    // it early or start another.
    const std::optional<std::string> command = weblib_gopher::GopherCommand(address);
    // Stops before a socket exists, so there is nothing to release.
    if (!command) {
        request->error_code = HT_ERROR_BAD_REQUEST;
        return HTLoadError(request, 400, "Bad Request: the Gopher selector or query holds a control character.",
                           record);
    }
    HT_TRACE(HT_TRACE_proxy, "Gopher...... sending selector to %s\n", host);
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, host, ntohs(server.sin_port), record);
    // The association has not been counted yet, so this path must not call
    // DecLibSNMPOutboundAssociations.
    if (socket == nullptr) {
        request->error_code = errno;
        return HTInetStatus("socket");
    }
    IncLibSNMPOutboundAssociations();
    // The connect call takes the address of the pointer and may change it, so the error path tests
    // it for null before each use.
    if (HTSocket_connect(&socket, reinterpret_cast<struct sockaddr *>(&server), sizeof server, record) != 0) {
        // The error is saved before the calls below can overwrite errno, then put back because
        // HTInetStatus is given just the name of the failed call.
        const int error = socket != nullptr && socket->error != 0 ? socket->error : errno;
        request->error_code = error;
        errno = error;
        const int status = HTInetStatus("connect");
        if (socket != nullptr) HTSOCKET_CLOSE(socket, record);
        // Outside the null test because the association was counted before the connect attempt;
        // close_socket would also try to close a null socket.
        DecLibSNMPOutboundAssociations();
        return status;
    }
    // The length is passed explicitly and CR LF is already part of the command, so the request
    // goes out in one call.
    if (HTSocket_write(socket, command->data(), static_cast<int>(command->size()), record) < 0) {
        const int error = socket->error != 0 ? socket->error : errno;
        request->error_code = error;
        errno = error;
        const int status = HTInetStatus("send");
        close_socket(socket, record);
        return status;
    }
    HTInputSocket *input = HTInputSocket_new(socket, record);
    // The result is kept until the socket is closed, so the connection is also released when an
    // error page was written.
    const int result = read_answer(address, input, request, record);
    close_socket(socket, record);
    return result;
}

}  // extern "C"
