// The control side of the FTP gateway: commands and replies, the login, and
// the thread's list of logged-in sessions.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/globals.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/dns/inet.h"
#include "library/file/suffixes.h"
#include "library/ftp/ftp_internal.h"
#include "library/ftp/ftp_listing.h"
#include "library/lists/list.h"
#include "library/net/socket.h"
#include "library/request/request.h"
#include "library/nls/catalog.h"
#include "library/session/input_socket.h"
#include "library/text/base64.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace rez_library_ftp {

namespace {

// Runs the control connection of an FTP session from address to close. HTFTP_init_con splits the
// address into login and path, resolves the host, then reuses a session from record->ftp_sessions
// or connects a new one; a new session needs HTFTP_login before other commands. HTFTP_send_cmd
// writes a command and HTFTP_get_response leaves the answer in session->last_reply, which the
// welcome and server type steps read, so it has to be used before the next command replaces it.
// The session owns its login, socket, reader and texts, and release_session frees them together.
constexpr int kProxyCatalogue = 4;

// The catalogue text with its "%s" and "%d" filled (never used as a format:
// a catalogue could carry other directives).
std::string formatted(const Fault &fault, const std::string &text, int number) {
    // A placeholder that the text lacks is skipped with its value. For "errno:  %d" with number
    // 111 the text argument goes unused and the result ends in 111.
    std::string out = nlsGetString(kProxyCatalogue, 1, fault.message, fault.text);
    const size_t s = out.find("%s");
    if (s != std::string::npos) out.replace(s, 2, text);
    const size_t d = out.find("%d");
    if (d != std::string::npos) out.replace(d, 2, std::to_string(number));
    return out;
}

}  // namespace

// Chooses the reverse proxy wording and status when the record says so, and the proxy one
// otherwise, also for a null record. It returns HT_REPORTED so that a caller can pass the result
// straight on and nobody reports the same failure twice.
int Report(HTRequest *request, const Fault &proxy, const Fault &reverse, const std::string &text, int number,
           HTThdGlobals *record) {
    const Fault &fault = record != nullptr && record->request.reverse_proxy != 0 ? reverse : proxy;
    HTErrorInfo_set(record, fault.code);
    const std::string message = formatted(fault, text, number);
    HT_TRACE(HT_TRACE_ftp, "FTP......... %s", message.c_str());
    HTLoadError(request, fault.status, message.c_str(), record);
    return HT_REPORTED;
}

// The first error stays: a number already stored, such as a socket error from HTFTP_send_cmd, is
// not replaced by the more general one set later.
void SetError(HTRequest *request, int number) {
    if (request != nullptr && request->error_code == 0) request->error_code = number;
}

// Gives a printable text in every case, so messages can be built for a session whose login or host
// is not set.
const char *HostText(const HTFTPSession *session) {
    return session != nullptr && session->login != nullptr && session->login->host != nullptr ? session->login->host
                                                                                               : "unknown";
}

char *HeapCopy(const char *text) { return text != nullptr ? HTAlloc_strdup(text) : nullptr; }

void FreeText(char *&text) {
    HTAlloc_free(text);
    text = nullptr;
}

// The bytes are overwritten before the memory goes back to the heap. explicit_bzero is used
// because a plain memset right before a free may be optimised away.
void WipeText(char *&text) {
    if (text != nullptr) explicit_bzero(text, std::strlen(text));
    FreeText(text);
}

// Turns a missing or empty reply into "", so callers can parse the result without a null check.
const char *ReplyText(const HTChunk *reply) {
    return reply != nullptr && reply->data != nullptr && reply->size > 0 ? reply->data : "";
}

void Announce(HTSocket *socket, const char *what) {
    if (socket != nullptr) HT_TRACE(HT_TRACE_ftp, "FTP......... %s socket %d in use\n", what, socket->socket);
}

// The caller's pointer is cleared through the reference, so a second call for the same socket does
// nothing and returns 0.
int CloseSocket(HTSocket *&socket, const char *what, HTThdGlobals *record) {
    if (socket == nullptr) return 0;
    HT_TRACE(HT_TRACE_ftp, "FTP......... closing %s socket %d\n", what, socket->socket);
    const int result = HTSOCKET_CLOSE(socket, record);
    socket = nullptr;
    return result;
}

// The order matters: "%0D%0A" becomes line end characters only by unescaping, so the cleaning has
// to come second to see them. The work is done on a pool copy, which leaves the caller's path
// unchanged.
char *CommandPath(const char *path, HTThdGlobals *record) {
    char *copy = HTMemPoolStrdup(path != nullptr ? path : "", record);
    HTUnEscape(copy);
    HTCleanTelnetString(copy);
    return copy;
}

// kNotSent tells a command that never went out from one that was answered. Otherwise the result is
// the reply code, or -1 if no usable reply came, and the reply text is in session->last_reply.
int Command(HTFTPSession *session, const char *command, const char *argument, HTRequest *request,
            HTThdGlobals *record) {
    if (HTFTP_send_cmd(session, command, argument, request, record) != 0) return kNotSent;
    return HTFTP_get_response(session, nullptr, record);
}

}  // namespace rez_library_ftp

using namespace rez_library_ftp;

namespace {

void chunk_text(HTChunk *&chunk, const char *text);

}  // namespace

namespace rez_library_ftp {

// With replace the earlier text is dropped first; otherwise the new text is added below it. A
// one-line reply adds nothing, since HTFTPParseWelcome keeps only the text of multi-line replies.
void AddWelcome(HTFTPSession *session, bool replace) {
    if (replace && session->welcome_text != nullptr) HTChunkClear(session->welcome_text);
    // HTFTPParseWelcome rewrites the chunk it is given, so it works on a copy and last_reply stays
    // whole for later readers.
    HTChunk *copy = HTChunkCreate(256);
    chunk_text(copy, ReplyText(session->last_reply));
    HTFTPParseWelcome(&copy);
    if (copy->size > 0) {
        // The separating line end is written only between two texts that are both non-empty.
        if (session->welcome_text != nullptr && session->welcome_text->size > 0) chunk_text(session->welcome_text, "\n");
        chunk_text(session->welcome_text, copy->data);
    }
    HTChunkFree(copy);
}

}  // namespace rez_library_ftp

namespace {

const char kSource[] = "FTPCTRL  library/ftp/ftp_control.cpp";

// Appends, and creates the chunk through the reference if there is none. Since the size leaves out
// the NUL, the next append overwrites it: "ab" and then "c" give "abc" with size 3, not a NUL in
// the middle.
void chunk_text(HTChunk *&chunk, const char *text) {
    if (chunk == nullptr) chunk = HTChunkCreate(256);
    HTChunkPuts(chunk, text, nullptr);
    HTChunkTerminate(chunk, nullptr);
    chunk->size -= 1;  // the NUL stays, the size counts the text
}

// Terminating right after the clear leaves a readable empty string in the chunk, with size 0,
// instead of a chunk without data.
void chunk_clear(HTChunk *&chunk) {
    if (chunk == nullptr) chunk = HTChunkCreate(256);
    HTChunkClear(chunk);
    HTChunkTerminate(chunk, nullptr);
    chunk->size = 0;
}

void add_welcome(HTFTPSession *session, HTThdGlobals *) { AddWelcome(session, false); }

HTList *session_list(HTThdGlobals *record) { return record != nullptr ? record->ftp_sessions : nullptr; }

// Unlike same_text, a missing password and an empty one differ here: null equals only null.
bool same_password(const HTFTPLogin *a, const HTFTPLogin *b) {
    if (a->password == nullptr || b->password == nullptr) return a->password == b->password;
    return std::strcmp(a->password, b->password) == 0;
}

bool same_text(const char *a, const char *b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// The session of the list that serves this address, port and login.
HTFTPSession *find_session(HTList *list, const struct sockaddr_in &address, int port, const HTFTPLogin *login,
                           int *examined) {
    *examined = 0;
    for (HTList *cursor = list; cursor != nullptr;) {
        auto *session = static_cast<HTFTPSession *>(HTList_nextObjectF(&cursor));
        if (session == nullptr) break;
        // Without a match this ends as the number of sessions in the list, which HTFTP_init_con
        // uses to decide whether one must make room.
        ++*examined;
        // All five parts must agree. Two host names with the same address get separate sessions,
        // and so does the same user with another password, who therefore has to log in on a
        // connection of their own.
        if (session->server_address.s_addr == address.sin_addr.s_addr && session->port == port &&
            same_text(session->login->host, login->host) && same_text(session->login->user, login->user) &&
            same_password(session->login, login))
            return session;
    }
    return nullptr;
}

// Frees the session and everything it owns, so the pointer is dead afterwards. The data connection
// is not handled here: callers free or rule it out first. The association counter is lowered each
// time, so it must have been raised once for the session, even if the connection failed.
void release_session(HTFTPSession *session, HTThdGlobals *record) {
    CloseSocket(session->control_socket, "control", record);
    DecLibSNMPOutboundAssociations();
    HTInputSocket_freeHeap(session->reply_reader);
    FreeText(session->current_location);
    FreeText(session->home_directory);
    HTFTPLogin_free(session->login);
    if (session->welcome_text != nullptr) HTChunkFree(session->welcome_text);
    if (session->last_reply != nullptr) HTChunkFree(session->last_reply);
    // Taken off the thread's list before the memory is freed, or find_session would compare
    // against a dead session.
    if (HTList *list = session_list(record)) HTList_removeObject(list, session, record);
    HTAlloc_free(session);
}

// Without a user part the login is anonymous; a user without a password takes
// the one the client sent as basic credentials.
void credentials_from_authorization(HTRequest *request, HTFTPLogin *login) {
    if (request == nullptr || request->authorization == nullptr) return;
    const char *text = request->authorization;
    if (strncasecmp(text, "BASIC ", 6) == 0) text += 6;
    // The buffer has one byte more than the size given to the decoder, so the NUL fits even if the
    // whole size is used.
    const int size = static_cast<int>(std::strlen(text)) + 4;
    auto *decoded = static_cast<unsigned char *>(HTAlloc_calloc(1, static_cast<size_t>(size) + 1));
    if (decoded == nullptr) out_of_memory(kSource, "Creating FTP user pass", __LINE__, static_cast<size_t>(size));
    const int length = HTUU_decode(text, decoded, size);
    // A length outside 1 to size makes the text empty; no colon is found then and the login keeps
    // its password as it was.
    decoded[length > 0 && length <= size ? length : 0] = '\0';
    const char *colon = std::strrchr(reinterpret_cast<char *>(decoded), ':');
    // From "joe:secret" only "secret" is taken; the user stays the one from the address. An empty
    // password does not count as given, which later lets HTFTP_login ask the client for one.
    if (colon != nullptr && colon[1] != '\0') {
        WipeText(login->password);
        login->password = HeapCopy(colon + 1);
        login->password_given = 1;
    }
    explicit_bzero(decoded, static_cast<size_t>(size));
    HTAlloc_free(decoded);
}

std::string anonymous_password(HTThdGlobals *record) {
    // A configured password comes first. Otherwise one is built in the customary mail address form
    // from this machine's host name, with "FTPclient" in its place if the name is unknown.
    if (record != nullptr && record->request.ftp_anonymous_password != nullptr)
        return record->request.ftp_anonymous_password;
    const char *host = HTHostName();
    char text[512];
    std::snprintf(text, sizeof text, "%s@%s", "Webgast", host != nullptr && *host != '\0' ? host : "FTPclient");
    return text;
}

// The login dialogue's end when the server refuses the user.
int login_refused(HTRequest *request, const HTFTPSession *session, HTThdGlobals *record) {
    SetError(request, 2720);
    if (session->login->anonymous)
        return Report(request, {819, "Proxy Error: Cannot login to the Ftp Server anonymously.\n", 504, 87},
                      {820, "Cannot login to the Ftp Server anonymously.\n", 400, 89}, "", 0, record);
    return Report(request, {817, "Proxy Error: The requested userid cannot login to the FTP Server.\n", 504, 88},
                  {818, "The requested userid cannot login to the FTP Server.\n", 400, 90}, "", 0, record);
}

// Answers 401 in both proxy roles, with a basic challenge. The client can then repeat the request
// with credentials, which credentials_from_authorization reads.
int password_required(HTRequest *request, const HTFTPSession *session, HTThdGlobals *record) {
    SetError(request, 2720);
    // In place before Report, because that call already hands the error to HTLoadError.
    record->request.extra_response_header = "WWW-authenticate: basic realm=\"FTP server\"";
    const Fault fault = {816, "Password required for the FTP Server at %s\n", 401, 63};
    return Report(request, fault, fault, HostText(session), 0, record);
}

}  // namespace

extern "C" {

int HTFTPTimeOut = 1000;

void HTFTPLogin_free(HTFTPLogin *login) {
    if (login == nullptr) return;
    FreeText(login->host);
    FreeText(login->user);
    WipeText(login->password);
    HTAlloc_free(login);
}

// Returns 1 for the same session and 0 otherwise, the reverse of the strcmp convention.
int compareCtrlPointers(void *session, void *other) { return session == other ? 1 : 0; }

// Returns 0 once the whole line is written and -1 otherwise, with the reason in
// request->error_code. A null or empty argument sends the bare command without a trailing space.
// The reply is not read here; each command needs a matching HTFTP_get_response, or later replies
// are taken for the wrong command.
int HTFTP_send_cmd(HTFTPSession *session, const char *command, const char *argument, HTRequest *request,
                   HTThdGlobals *record) {
    if (session == nullptr || session->control_socket == nullptr || command == nullptr) {
        SetError(request, EBADF);
        return -1;
    }
    std::string line = command;
    if (argument != nullptr && *argument != '\0') {
        // A line end in an argument would make a second command.
        if (std::strpbrk(argument, "\r\n") != nullptr) {
            SetError(request, EINVAL);
            return -1;
        }
        line += ' ';
        line += argument;
    }
    // The password is masked by an exact comparison, so a login must pass the command as "PASS" in
    // capitals to stay out of the trace.
    if (std::strcmp(command, "PASS") == 0) HT_TRACE(HT_TRACE_ftp, "FTP Tx...... PASS ********\n");
    else HT_TRACE(HT_TRACE_ftp, "FTP Tx...... %s\n", line.c_str());
    line += "\r\n";
    const int written = HTSocket_write(session->control_socket, line.data(), static_cast<int>(line.size()), record);
    // A partial write counts as a failure, since the server would wait for the rest of the line.
    if (written != static_cast<int>(line.size())) {
        const int error = session->control_socket->error != 0 ? session->control_socket->error : errno;
        // Replaces an earlier number, unlike SetError, and falls back to EPIPE so that a failed
        // write does not leave 0 behind.
        if (request != nullptr) request->error_code = error != 0 ? error : EPIPE;
        return -1;
    }
    return 0;
}

// Reads one complete reply, of one or more lines, and returns its code, or -1 if the input ends
// early or the first line has no code. The lines are joined with "\n", without one at the end. The
// buffer is emptied first, so after a failure it holds no text from an earlier reply.
int HTFTP_get_response(HTFTPSession *session, HTChunk **reply, HTThdGlobals *) {
    if (session == nullptr || session->reply_reader == nullptr) return -1;
    // A reference to the pointer itself, so that a chunk created by chunk_clear reaches the caller
    // or the session.
    HTChunk *&buffer = reply != nullptr ? *reply : session->last_reply;
    chunk_clear(buffer);
    std::string text;
    int code = -1;
    bool first = true;
    for (;;) {
        std::string line;
        int c;
        while ((c = HTInputSocket_getCharacter(session->reply_reader)) >= 0 && c != '\n') line += static_cast<char>(c);
        if (c < 0) {
            HT_TRACE(HT_TRACE_ftp, "FTP Rx...... (no complete reply)\n");
            return -1;
        }
        if (!text.empty()) text += '\n';
        text += line;
        if (first) {
            first = false;
            char mark = 0;
            // The character after the code decides: "220 Ready" is complete, while "220-Hello"
            // opens a reply of several lines.
            if (std::sscanf(line.c_str(), "%d%c", &code, &mark) != 2) return -1;
            if (mark != '-') break;
            continue;
        }
        int number = 0;
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::sscanf(line.c_str(), "%d", &number) == 1 && number == code) {
            // The last line repeats the code followed by a space. With code 230, "230-More" has
            // "-" after its three digits and reading goes on; "230 Done" ends the reply.
            size_t digits = 0;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
            if (digits < line.size() && line[digits] == ' ') break;
        }
    }
    HT_TRACE(HT_TRACE_ftp, "FTP Rx...... %s\n", text.c_str());
    chunk_text(buffer, text.c_str());
    // A reply read into the caller's chunk is copied to last_reply too, so that
    // ReplyText(session->last_reply) gives the newest reply whichever way it was read.
    if (reply != nullptr && &buffer != &session->last_reply) {
        chunk_clear(session->last_reply);
        chunk_text(session->last_reply, text.c_str());
    }
    return code;
}

// Rewrites the chunk as plain text without codes and without the closing line. "230-Hello",
// "230-Be nice", " plain", "230 Done" become "Hello", "Be nice", " plain". A one-line reply
// becomes empty.
void HTFTPParseWelcome(HTChunk **reply) {
    if (reply == nullptr || *reply == nullptr) return;
    const std::string text = ReplyText(*reply);
    std::string out;
    int code = 0;
    if (text.size() > 4 && std::sscanf(text.c_str(), "%d", &code) == 1 && text[3] == '-') {
        size_t at = 0;
        bool first = true;
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (!first) {
                int number = 0;
                if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                    std::sscanf(line.c_str(), "%d", &number) == 1) {
                    // The closing line only ends the reply, so the loop stops before adding it or
                    // a line end for it.
                    if (number == code && line.size() > 3 && line[3] == ' ') break;
                    line = line.size() > 4 ? line.substr(4) : "";
                }
                out += '\n';
            } else {
                line = line.substr(4);
            }
            first = false;
            out += line;
        }
    }
    chunk_clear(*reply);
    chunk_text(*reply, out.c_str());
}

// Fills a login that must arrive zeroed, because null members are read as not given.
// "joe:pw@host:2121" yields user joe, password pw, host "host" and port 2121. The texts are heap
// copies owned by the login.
int HTFTP_parse_login(HTRequest *request, const char *address, HTFTPLogin *login, int *port, HTThdGlobals *record) {
    char *host_part = HTParse(address != nullptr ? address : "", "", PARSE_HOST, record);
    std::string host = host_part != nullptr ? host_part : "";
    std::string user_part;
    // The last "@" is the divider, so a user name may contain one: "me@org:pw@host" gives the user
    // "me@org".
    const size_t at = host.rfind('@');
    if (at != std::string::npos) {
        user_part = host.substr(0, at);
        host.erase(0, at + 1);
    }
    if (!user_part.empty()) {
        const size_t colon = user_part.rfind(':');
        std::string user = user_part.substr(0, colon);
        // An empty user, as in ":pw@host", is treated as no user at all, and the password beside
        // it is dropped.
        if (!user.empty()) {
            login->user = HeapCopy(user.c_str());
            if (colon != std::string::npos && colon + 1 < user_part.size()) {
                login->password = HeapCopy(user_part.c_str() + colon + 1);
                login->password_given = 1;
            }
        }
        explicit_bzero(user_part.data(), user_part.size());
    }
    // The anonymous flag is set only on this path. A user written as "anonymous" in the address
    // goes the other way and keeps the flag at 0.
    if (login->user == nullptr) {
        login->user = HeapCopy("anonymous");
        login->anonymous = 1;
        login->password = HeapCopy(anonymous_password(record).c_str());
    } else if (login->password == nullptr) {
        credentials_from_authorization(request, login);
    }
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        char *end = nullptr;
        const long number = std::strtol(digits.c_str(), &end, 10);
        // Text that is not a number from 1 to 65535 gives the FTP default: "host:70000" uses port
        // 21. Without a colon *port keeps the caller's value.
        if (port != nullptr) *port = end != digits.c_str() && *end == '\0' && number > 0 && number < 65536 ? static_cast<int>(number) : 21;
        host.erase(colon);
    }
    login->host = HeapCopy(host.c_str());
    return 1;
}

// Reads a ";type=" ending of the path into the form the TYPE command takes: "l8" gives "L 8" and
// "an" gives "A N". It returns 0 and leaves type untouched if there is no such ending, and the
// caller then chooses by encoding. The buffer of the caller has 8 bytes, enough for the 7
// characters allowed below and the NUL.
int HTFTP_parse_datatype(const char *address, char *type, HTThdGlobals *record) {
    char *path = HTParse(address != nullptr ? address : "", "", PARSE_PATH | PARSE_PUNCTUATION, record);
    if (path == nullptr || type == nullptr) return 0;
    const char *semicolon = std::strrchr(path, ';');
    if (semicolon == nullptr || strncasecmp(semicolon + 1, "type=", 5) != 0) return 0;
    const char *value = semicolon + 6;
    std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(*value))));
    if (out[0] == 'L') {
        out += ' ';
        const char *rest = value + 1;
        while (*rest == ' ') ++rest;
        out.append(rest, std::min<size_t>(3, std::strlen(rest)));
    } else if (out[0] == 'A' || out[0] == 'E') {
        out += ' ';
        const char *rest = value + 1;
        while (*rest == ' ') ++rest;
        if (*rest != '\0') out += static_cast<char>(std::toupper(static_cast<unsigned char>(*rest)));
    }
    out.resize(std::min<size_t>(out.size(), 7));
    std::memcpy(type, out.c_str(), out.size() + 1);
    return 1;
}

// The caller supplies the family and the resolved address; the port is filled in here. A null
// result has already been reported to the client, so the caller only cleans up.
HTSocket *HTDoCtrlConnect(HTRequest *request, const char *host, int port, struct sockaddr_in *address,
                          HTThdGlobals *record) {
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, host, port, record);
    if (socket == nullptr) {
        Report(request, {821, "Proxy Error: Unable to open socket for FTP connection, errno:  %d\n", 504, 58},
               {822, "Unable to open socket for FTP connection, errno:  %d\n", 400, 82}, "", errno, record);
        return nullptr;
    }
    Announce(socket, "control");
    const int on = 1;
    // Commands are short lines that each wait for an answer, so they should leave at once instead
    // of being held back to fill a packet.
    HTSocket_setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on, record);
    address->sin_port = htons(static_cast<uint16_t>(port));
    const int before = socket->socket;
    // The connect call gets the address of the pointer and may put another socket there, so only
    // the pointer as it stands afterwards is used or closed.
    if (HTSocket_connect(&socket, reinterpret_cast<struct sockaddr *>(address), sizeof *address, record) == 0 &&
        socket != nullptr) {
        if (socket->socket != before) Announce(socket, "control (replaced)");
        return socket;
    }
    // Read before CloseSocket, which clears the pointer and may change errno.
    const int error = socket != nullptr && socket->error != 0 ? socket->error : errno;
    if (request != nullptr) request->error_code = error;
    CloseSocket(socket, "control", record);
    Report(request,
           {814, "Proxy Error: Unable to connect to remote FTP Server \"%s\" or server not responding, errno:  %d\n",
            504, 59},
           {815, "Unable to connect to remote FTP Server \"%s\" or server not responding, errno:  %d\n", 400, 83},
           host != nullptr ? host : "unknown", error, record);
    return nullptr;
}

// Prepares login and data connection first, since both are needed whether a session is found or
// made. Each way out either hands them to a session or frees them. After a null result for a
// non-empty address the error has been reported and nothing of the new session remains.
HTFTPSession *HTFTP_init_con(HTRequest *request, const char *address, HTThdGlobals *record) {
    if (address == nullptr || *address == '\0' || record == nullptr) return nullptr;
    HTFTPDataConnection *data = HTFTPDataConnection_new(nullptr, "I");
    auto *login = static_cast<HTFTPLogin *>(HTAlloc_calloc(1, sizeof(HTFTPLogin)));
    if (login == nullptr) out_of_memory(kSource, "HTFTP_init_con", __LINE__, sizeof(HTFTPLogin));
    int port = 21;
    HTFTP_parse_login(request, address, login, &port, record);
    char *path = HTParse(address, "", PARSE_PATH | PARSE_PUNCTUATION, record);
    const size_t path_length = path != nullptr ? std::strlen(path) : 0;
    if (path_length == 0 || path[path_length - 1] == '/') {
        data->directory = 1;
    } else {
        HTAtom *encoding = nullptr;
        HTAtom *language = nullptr;
        HTAtom *charset = nullptr;
        char *plain = HTUnEscape(HTMemPoolStrdup(path, record));
        data->content_type = HTFileFormat(plain, &encoding, &language, &charset, record);
        if (request != nullptr) {
            request->content_encoding = encoding;
            request->content_language = language;
            request->content_charset = charset;
        }
        // A type named in the address wins. Otherwise the encodings "7bit" and "8bit" transfer as
        // text, "A", and everything else, an unknown suffix included, as "I".
        char type[8] = "";
        if (HTFTP_parse_datatype(address, type, record) == 0) {
            const char *name = encoding != nullptr ? HTAtom_getName(encoding) : "";
            std::snprintf(type, sizeof type, "%s", std::strcmp(name, "8bit") == 0 || std::strcmp(name, "7bit") == 0 ? "A" : "I");
        }
        std::snprintf(data->transfer_type, sizeof data->transfer_type, "%s", type);
    }
    struct sockaddr_in server = {};
    server.sin_family = AF_INET;
    // Resolved before the list is searched, because find_session compares addresses.
    if (HTParseInet(&server, login->host, record) != 0) {
        // Saved at once, as the reporting below could overwrite h_errno.
        const int error = h_errno;
        if (error == HOST_NOT_FOUND) {
            const Fault fault = {813, "Host name \"%s\" not recognized or host not found.\n", 400, 60};
            Report(request, fault, fault, login->host, 0, record);
        } else {
            Report(request, {823, "Proxy Error: Unable to resolve host name \"%s\".\n", 504, 61},
                   {824, "Unable to resolve host name \"%s\".\n", 400, 84}, login->host, 0, record);
        }
        if (request != nullptr) request->error_code = error;
        HTFTPLogin_free(login);
        HTFTPDataConnection_free(data, record);
        return nullptr;
    }
    HTList *list = record->ftp_sessions;
    int examined = 0;
    if (HTFTPSession *session = find_session(list, server, port, login, &examined)) {
        HT_TRACE(HT_TRACE_ftp, "FTP......... reusing the session to %s as %s\n", login->host, login->user);
        // The session keeps its own login and swaps the previous request's data connection for the
        // new one. From the new login only password_given is carried over, as it describes this
        // request; the rest was found equal.
        HTFTPDataConnection_free(session->data_connection, record);
        session->login->password_given = login->password_given;
        HTFTPLogin_free(login);
        session->data_connection = data;
        data->session = session;
        return session;
    }
    auto *session = static_cast<HTFTPSession *>(HTAlloc_calloc(1, sizeof(HTFTPSession)));
    if (session == nullptr) out_of_memory(kSource, "HTFTP_get_ctrl_con", __LINE__, sizeof(HTFTPSession));
    session->server_address = server.sin_addr;
    session->port = static_cast<unsigned short>(port);
    session->current_location = HeapCopy("");
    // The server type is unknown until HTFTPServerInfo has asked for it.
    session->server_type = -1;
    session->type_unsure = 1;
    // FTP connections start in ASCII type, so this records the server's state, not the type wanted
    // by the request, which is in data->transfer_type.
    std::snprintf(session->transfer_type, sizeof session->transfer_type, "A");
    if (list == nullptr) list = record->ftp_sessions = HTList_new(record);
    // A thread keeps two sessions: the oldest makes room for the new one.
    if (examined > 1) {
        // New sessions go to the front: the oldest is at the end of the chain.
        auto *oldest = static_cast<HTFTPSession *>(HTList_objectAt(list, HTList_count(list) - 1));
        if (oldest != nullptr) {
            HT_TRACE(HT_TRACE_ftp, "FTP......... closing the oldest session, to %s\n", HostText(oldest));
            HTFTPDataConnection_free(oldest->data_connection, record);
            // HTFTP_close_ctrl_con refuses a session that still has a data connection, so the
            // pointer must be cleared first.
            oldest->data_connection = nullptr;
            HTFTP_close_ctrl_con(oldest, record);
        }
    }
    // Listed before the connection is tried; if that fails, the abort takes it off the list again
    // and frees login and data with it.
    HTList_addObject(list, session, record);
    session->login = login;
    session->data_connection = data;
    data->session = session;
    session->control_socket = HTDoCtrlConnect(request, login->host, port, &server, record);
    if (session->control_socket == nullptr) {
        IncLibSNMPOutboundAssociations();  // the abort lowers it again
        HTFTP_abort_ctrl_con(session, record);
        return nullptr;
    }
    IncLibSNMPOutboundAssociations();
    session->reply_reader = HTInputSocket_newHeap(session->control_socket, record);
    return session;
}

// Returns 0 when logged in, -1 for a temporary refusal (4xx), -2 if the dialogue cannot go on, and
// HT_REPORTED when the client already has its error. It starts by waiting for the server's
// greeting, which comes once per connection, so it is meant for a new session.
int HTFTP_login(HTFTPSession *session, HTRequest *request, HTThdGlobals *record) {
    if (session == nullptr) return -2;
    int code;
    // Code 120 announces a delay; the real greeting follows on the same connection.
    do code = HTFTP_get_response(session, nullptr, record);
    while (code == 120);
    if (code < 0) {
        SetError(request, 2700);
        return Report(request, {825, "Proxy Error: No response from FTP Server at %s.\n", 504, 62},
                      {826, "No response from FTP Server at %s.\n", 400, 92}, HostText(session), 0, record);
    }
    if (code != 220) {
        SetError(request, 2700);
        return Report(request, {827, "Proxy Error: FTP Server did not send 220 connection message.\n", 504, 85},
                      {828, "FTP Server did not send 220 connection message.\n", 400, 86}, "", 0, record);
    }
    add_welcome(session, record);
    HTFTPLogin *login = session->login;
    code = Command(session, "USER", login->user, request, record);
    if (code == kNotSent) return -2;
    switch (ReplyClass(code)) {
        // A 2xx reply to USER, such as 230, means that no password is wanted; 331 leads on to
        // PASS.
        case 2: add_welcome(session, record); return 0;
        case 3: add_welcome(session, record); break;
        case 4: return -1;
        default: return login_refused(request, session, record);
    }
    code = Command(session, "PASS", login->password, request, record);
    if (code == kNotSent) return -2;
    const bool no_password = login->password == nullptr || *login->password == '\0';
    if (ReplyClass(code) == 2) {
        add_welcome(session, record);
        return 0;
    }
    // A further 3xx, such as 332 asking for an account, cannot be answered by this dialogue.
    if (ReplyClass(code) == 3) return -2;
    // Tested before the general refusal, so that a client that sent no password is asked for one.
    // A 530 for joe without a password gives 401; with one given, or for an anonymous login, it
    // ends in login_refused.
    if ((code == 530 && !login->password_given && !login->anonymous) || ((code == 550 || code == 500) && no_password))
        return password_required(request, session, record);
    if (ReplyClass(code) == 4) return -1;
    return login_refused(request, session, record);
}

// Returns 1 when the session was freed and must not be used again, and 0 when it was left alone
// because a data connection is still attached.
int HTFTP_close_ctrl_con(HTFTPSession *session, HTThdGlobals *record) {
    if (session == nullptr || session->data_connection != nullptr) return 0;
    release_session(session, record);
    return 1;
}

int HTFTP_abort_ctrl_con(HTFTPSession *session, HTThdGlobals *record) {
    if (session == nullptr) return -1;
    if (session->data_connection != nullptr) {
        HTFTP_close_data_con(session, record);
        HTFTPDataConnection_free(session->data_connection, record);
        session->data_connection = nullptr;
    }
    // Closed here and not in release_session to keep the result for the caller; the null pointer
    // then stops a second close there.
    const int result = session->control_socket != nullptr ? HTSOCKET_CLOSE(session->control_socket, record) : 0;
    session->control_socket = nullptr;
    release_session(session, record);
    return result;
}

int HTFTP_disable_session(HTThdGlobals *record) {
    HTList *list = session_list(record);
    if (list == nullptr) return 0;
    int all = 1;
    // Ends because each round takes the last session off the list, by release_session or by the
    // removal below. record->ftp_sessions must therefore point to the list until the loop is done.
    while (auto *session = static_cast<HTFTPSession *>(HTList_lastObjectF(list))) {
        if (session->data_connection != nullptr) {
            HTFTP_close_data_con(session, record);
            HTFTPDataConnection_free(session->data_connection, record);
            session->data_connection = nullptr;
        }
        if (HTFTP_close_ctrl_con(session, record) != 1) {
            all = 0;
            HTList_removeObject(list, session, record);
        }
    }
    HTList_delete(list, record);
    record->ftp_sessions = nullptr;
    return all;
}

}  // extern "C"

extern "C" {

int HTFTPServerInfo(HTFTPSession *session, HTRequest *request, HTThdGlobals *record) {
    const int syst = Command(session, "SYST", nullptr, request, record);
    if (syst == kNotSent) return -2;
    // The SYST reply is evaluated before PWD is sent, because the PWD reply takes its place in
    // last_reply. The first verdict is passed on, so the second step can take it into account.
    const int decided = HTFTPServerTypeFromSyst(session, syst, ReplyText(session->last_reply));
    const int pwd = Command(session, "PWD", nullptr, request, record);
    if (pwd == kNotSent) return -2;
    return HTFTPServerTypeFromPwd(session, pwd, ReplyText(session->last_reply), decided, record);
}

}  // extern "C"
