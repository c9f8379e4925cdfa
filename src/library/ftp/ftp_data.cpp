// The data side of the FTP gateway: passive and active data connections,
// waiting for data, and where on the server an address points.

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/ftp/ftp_internal.h"
#include "library/net/socket.h"
#include "library/request/request.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

using namespace rez_library_ftp;

namespace {

const char kSource[] = "FTPDATA  library/ftp/ftp_data.cpp";
constexpr int kAcceptTries = 30;

// The six numbers of a 227 reply, from the first digit after its code.
int passive_numbers(const char *reply, int numbers[6]) {
    // Presetting to 0 means a number the reply lacks reads as 0 instead of stack garbage, since
    // sscanf leaves unmatched targets untouched.
    for (int i = 0; i < 6; ++i) numbers[i] = 0;
    // The three digits of the reply code are stepped over first, or "227" itself would be taken as
    // the first number. A shorter reply starts at its end, where sscanf returns -1, which the
    // caller's test for fewer than 4 also catches.
    const char *at = std::strlen(reply) > 3 ? reply + 3 : reply + std::strlen(reply);
    while (*at != '\0' && (*at < '0' || *at > '9')) ++at;
    return std::sscanf(at, "%d,%d,%d,%d,%d,%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &numbers[4],
                       &numbers[5]);
}

std::string dotted(const struct in_addr &address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Active mode: the listening socket must exist before PORT is sent, because get_listen_socket also
// writes the PORT argument into the thread record. Gives 0 when the server agrees, -1 for a 4xx
// reply and -2 otherwise. The mode changes to listening on success alone; a refusal closes the
// socket again.
int send_port(HTFTPDataConnection *data, HTRequest *request, HTThdGlobals *record) {
    data->socket = get_listen_socket(data, record);
    if (data->socket == nullptr) return -2;
    const int code = Command(data->session, "PORT", record->request.ftp_port_argument, request, record);
    if (ReplyClass(code) == 2) {
        data->mode = HT_FTP_DATA_LISTENING;
        return 0;
    }
    CloseSocket(data->socket, "listening", record);
    return ReplyClass(code) == 4 ? -1 : -2;
}

}  // namespace

extern "C" {

HTFTPDataConnection *HTFTPDataConnection_new(HTAtom *content_type, const char *transfer_type) {
    // Zeroed memory gives the new object a null socket and a null session, which the functions
    // below test for before using them.
    auto *data = static_cast<HTFTPDataConnection *>(HTAlloc_calloc(1, sizeof(HTFTPDataConnection)));
    if (data == nullptr) out_of_memory(kSource, "HTFTP_init_con", __LINE__, sizeof(HTFTPDataConnection));
    data->content_type = content_type;
    std::snprintf(data->transfer_type, sizeof data->transfer_type, "%s", transfer_type != nullptr ? transfer_type : "I");
    return data;
}

void HTFTPDataConnection_free(HTFTPDataConnection *data, HTThdGlobals *record) {
    if (data == nullptr) return;
    // The socket goes first, while the structure that holds its pointer still exists. The session
    // it points to is left alone.
    CloseSocket(data->socket, "data", record);
    HTAlloc_free(data);
}

// Gives a socket already listening on a port the system picked, and leaves the matching
// "h,h,h,h,p,p" text in the record for send_port. On failure the socket is closed and the result
// is null.
HTSocket *get_listen_socket(HTFTPDataConnection *data, HTThdGlobals *record) {
    if (data == nullptr || data->session == nullptr || data->session->control_socket == nullptr) return nullptr;
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, record);
    if (socket == nullptr) {
        HTInetStatus("socket for ftp data");
        return nullptr;
    }
    Announce(socket, "listening");
    struct sockaddr_in local = {};
    socklen_t length = sizeof local;
    const char *failed = nullptr;
    // The local address of the control connection is reused for the data port, as it is the one
    // this host already uses to talk to the server. An unspecified address would put 0,0,0,0 into
    // the PORT argument.
    if (HTSocket_getsockname(data->session->control_socket, reinterpret_cast<struct sockaddr *>(&local), &length) != 0) {
        failed = "getsockname";
    } else {
        // Port 0 asks the system for a free port at bind. The number it chose is known only
        // through the second getsockname, which therefore has to follow the bind.
        local.sin_port = 0;
        length = sizeof local;
        if (HTSocket_bind(socket, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0) failed = "bind";
        else if (HTSocket_getsockname(socket, reinterpret_cast<struct sockaddr *>(&local), &length) != 0)
            failed = "getsockname";
        else if (HTSocket_listen(socket, 1) != 0) failed = "listen";
    }
    if (failed != nullptr) {
        HTInetStatus(failed);
        CloseSocket(socket, "listening", record);
        return nullptr;
    }
    const auto *a = reinterpret_cast<const unsigned char *>(&local.sin_addr);
    const auto *p = reinterpret_cast<const unsigned char *>(&local.sin_port);
    std::snprintf(record->request.ftp_port_argument, sizeof record->request.ftp_port_argument, "%d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], p[0],
                  p[1]);
    return socket;
}

// The host must be a dotted IPv4 address, because inet_pton looks up no names. A connected socket
// belongs to the caller; on null, the reason is in the request's error_code.
HTSocket *HTDoDataConnect(HTRequest *request, const char *host, int port, HTThdGlobals *record) {
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (host == nullptr || inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        if (request != nullptr) request->error_code = errno != 0 ? errno : EINVAL;
        return nullptr;
    }
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, host, port, record);
    if (socket == nullptr) {
        if (request != nullptr) request->error_code = errno;
        return nullptr;
    }
    Announce(socket, "data");
    // The connect call receives the address of the pointer and so can change it, which is why the
    // pointer is tested again here and before its error field is read.
    if (HTSocket_connect(&socket, reinterpret_cast<struct sockaddr *>(&address), sizeof address, record) == 0 &&
        socket != nullptr)
        return socket;
    if (request != nullptr) request->error_code = socket != nullptr && socket->error != 0 ? socket->error : errno;
    CloseSocket(socket, "data", record);
    return nullptr;
}

// Tries passive mode first and falls back to PORT when PASV gets another reply or the passive
// connect fails. Gives up at once with -2 when PASV could not be sent, when the server answers
// 530, or when a 227 reply has fewer than four numbers. On 0, data->mode tells whether the socket
// is connected or still waiting for HTDoAccept.
int HTFTP_get_data_con(HTRequest *request, HTFTPDataConnection *data, const char *, HTThdGlobals *record) {
    if (data == nullptr || data->session == nullptr) return -2;
    HTFTPSession *session = data->session;
    data->mode = HT_FTP_DATA_PASSIVE;
    const int code = Command(session, "PASV", nullptr, request, record);
    if (code == kNotSent) return -2;
    if (code == 530) return -2;
    if (code == 227) {
        int numbers[6];
        if (passive_numbers(ReplyText(session->last_reply), numbers) < 4) return -2;
        char named[64];
        std::snprintf(named, sizeof named, "%d.%d.%d.%d", numbers[0], numbers[1], numbers[2], numbers[3]);
        // The data connection goes to the server we logged in to, whatever
        // address the reply names: anything else would let the server make
        // us connect elsewhere.
        const std::string server = dotted(session->server_address);
        if (server != named)
            HT_TRACE(HT_TRACE_ftp, "FTP......... PASV named %s; dialling the server's address %s instead\n", named,
                     server.c_str());
        // The last two numbers are the high and low byte of the port: 19,137 gives 19 * 256 + 137
        // = 5001.
        const int port = numbers[4] * 256 + numbers[5];
        data->socket = HTDoDataConnect(request, server.c_str(), port, record);
        if (data->socket != nullptr) return 0;
        HT_TRACE(HT_TRACE_ftp, "FTP......... passive connect to %s:%d failed; trying PORT\n", server.c_str(), port);
        // The failed connect left its errno here. SetError keeps a number that is already present,
        // so without this reset a later failure would be reported with the old one.
        if (request != nullptr) request->error_code = 0;
    }
    return send_port(data, request, record);
}

// Replaces a passive connection by a listening one. A connection that is already listening gives
// -2, as there is nothing left to switch to. The old socket must be closed first, since send_port
// overwrites data->socket. The -1 of a 4xx reply is folded into -2 here.
int HTFTP_switch_to_port(HTFTPDataConnection *data, HTRequest *request, HTThdGlobals *record) {
    if (data == nullptr || data->mode == HT_FTP_DATA_LISTENING) return -2;
    if (data->socket != nullptr && CloseSocket(data->socket, "data", record) != 0) {
        if (request != nullptr) request->error_code = errno;
        return -2;
    }
    return send_port(data, request, record) == 0 ? 0 : -2;
}

// Watches the data and control sockets together, since a server may send an error reply instead of
// data. Gives 0 for data, 1 for a control reply, 2 for both and -1 for a timeout or error. On a
// listening socket, data means a connection waiting to be accepted.
int HTFTP_look_for_data(HTRequest *request, HTFTPDataConnection *data) {
    if (data == nullptr || data->socket == nullptr || data->session == nullptr || data->session->control_socket == nullptr)
        return -1;
    ::sleep(1);
    const int timeout = HTFTPTimeOut > 0 ? HTFTPTimeOut : 1000;
    struct pollfd entries[2] = {{data->socket->socket, POLLIN, 0}, {data->session->control_socket->socket, POLLIN, 0}};
    // The timeout is in hundredths of a second and poll wants milliseconds: the default 1000
    // becomes 10000, or ten seconds.
    const int count = ::poll(entries, 2, timeout * 10);
    if (count < 0) {
        if (request != nullptr) request->error_code = errno;
        return -1;
    }
    // Any event counts, not just POLLIN, so a hangup or socket error also ends the wait and shows
    // up at the next read.
    const bool data_ready = entries[0].revents != 0;
    const bool reply_ready = entries[1].revents != 0;
    if (data_ready && reply_ready) return 2;
    if (data_ready) return 0;
    if (reply_ready) return 1;
    HT_TRACE(HT_TRACE_ftp, "FTP......... nothing arrived within %d hundredths of a second\n", timeout);
    return -1;
}

// Waits for the server to connect after a successful PORT. The listening socket stays open and
// remains the caller's; the accepted one is returned in blocking mode. A null peer skips the
// address check.
HTSocket *HTDoAccept(HTRequest *request, HTSocket *listening, const struct in_addr *peer, HTThdGlobals *record) {
    if (listening == nullptr || listening->socket < 0) {
        SetError(request, 1003);
        return nullptr;
    }
    // Without this, accept could block for good and the count of tries would not limit the wait.
    HTSocket_setBlocking(listening, 0);
    for (int tries = 0; tries < kAcceptTries;) {
        struct sockaddr_in from = {};
        socklen_t length = sizeof from;
        HTSocket *accepted = HTSocket_accept(listening, reinterpret_cast<struct sockaddr *>(&from), &length);
        if (accepted == nullptr) {
            if (request != nullptr) request->error_code = listening->error;
            ++tries;
            // There is no sleep after the last try, so 30 failed tries wait about 29 seconds.
            if (tries < kAcceptTries) ::sleep(1);
            continue;
        }
        // Only the server may connect to the data port.
        if (peer != nullptr && from.sin_addr.s_addr != peer->s_addr) {
            HT_TRACE(HT_TRACE_ftp, "FTP......... refusing a data connection from %s\n", dotted(from.sin_addr).c_str());
            CloseSocket(accepted, "stray data", record);
            continue;
        }
        if (HTSocket_setBlocking(accepted, 1) != 0) {
            CloseSocket(accepted, "data", record);
            return nullptr;
        }
        // A failed try before this one is no failure of the request.
        if (request != nullptr) request->error_code = 0;
        Announce(accepted, "accepted data");
        return accepted;
    }
    SetError(request, 1034);
    return nullptr;
}

// Closes the socket but keeps the data connection object, which HTFTPDataConnection_free releases.
// With no session or no data connection the result is -1.
int HTFTP_close_data_con(HTFTPSession *session, HTThdGlobals *record) {
    if (session == nullptr || session->data_connection == nullptr) return -1;
    const int result = CloseSocket(session->data_connection->socket, "data", record);
    if (result != 0) HT_TRACE(HT_TRACE_ftp, "FTP......... NETCLOSE failed, errno %d\n", errno);
    return result;
}

// Compares both texts up to the last slash they share, then writes one "../" for each slash left
// in base, up to a "#", followed by the rest of target. Target "pub/b/" with base "pub/a/" shares
// "pub/" and gives "../b/". The result is pool text.
char *HTFTP_findRelative(const char *target, const char *base, HTThdGlobals *record) {
    if (target == nullptr) return nullptr;
    if (base == nullptr) base = "";
    size_t common = 0;
    size_t last_slash = std::string::npos;
    while (target[common] != '\0' && target[common] == base[common]) {
        if (target[common] == '/') last_slash = common;
        ++common;
    }
    const char *rest_of_target = last_slash == std::string::npos ? target : target + last_slash + 1;
    const char *rest_of_base = last_slash == std::string::npos ? base : base + last_slash + 1;
    std::string out;
    if (*rest_of_target != '/')
        for (const char *p = rest_of_base; *p != '\0' && *p != '#'; ++p)
            if (*p == '/') out += "../";
    out += rest_of_target;
    return HTMemPoolStrdup(out.c_str(), record);
}

// Turns the path of an address into one relative to the session's current directory, so a reused
// session need not start from its login directory. It sends CDUP for leading upward steps and
// updates current_location to match. With location "pub/a" and path "/pub/b", one CDUP is sent,
// the location becomes "pub" and the result is "b".
char *HTFTPLocation(HTFTPSession *session, const char *address, HTRequest *request, HTThdGlobals *record) {
    if (session == nullptr || address == nullptr) return nullptr;
    const std::string location = session->current_location != nullptr ? session->current_location : "";
    // A rooted location (the home directory as base) is not rooted twice.
    std::string s = !location.empty() && location[0] == '/' ? location : "/" + location;
    std::string c = location;
    // HTFTP_findRelative counts slashes, so the current directory needs a closing one for its last
    // level to count.
    if (!c.empty() && c.back() != '/') c += '/';
    char *path = HTParse(address, "", PARSE_PATH, record);
    std::string t = path != nullptr ? path : "";
    if (!t.empty() && t[0] == '/') t.erase(0, 1);
    const size_t semicolon = t.rfind(';');
    // Drops a parameter such as ";type=a", so "pub/a.txt;type=a" leaves "pub/a.txt".
    if (semicolon != std::string::npos) t.erase(semicolon);
    // In an FTP address the slash after the host is a separator; an encoded slash right after it
    // asks for the server's root. "%2Fetc/motd" becomes "/etc/motd".
    if (strncasecmp(t.c_str(), "%2F", 3) == 0) {
        t = "/" + t.substr(3);
        session->absolute_path = 1;
    } else {
        session->absolute_path = 0;
    }
    if (session->home_is_base) {
        // Both sides of the comparison must have the same form. Beside a rooted location, a path
        // relative to the login directory gets the home directory put in front: "pub" with home
        // "/home/u" becomes "/home/u/pub".
        if (t.empty() || t[0] != '/') t = "/" + t;
    } else if (!c.empty() && c[0] == '/' && (t.empty() || t[0] != '/')) {
        const std::string home = session->home_directory != nullptr ? session->home_directory : "";
        if (home.empty()) t = "/" + t;
        else t = home + (home.back() == '/' ? "" : "/") + t;
    }
    // The closing slash lets a path equal to the current directory match fully. Without it, "pub"
    // against "pub/" would give "../pub" instead of an empty text. It is taken off again before
    // returning.
    if (!t.empty() && t.back() != '/') t += '/';
    if (!s.empty() && s.back() == '/') s.pop_back();
    if (t.empty() || t[0] != '/' || (!c.empty() && c[0] == '/')) t = HTFTP_findRelative(t.c_str(), c.c_str(), record);
    bool moved = false;
    for (size_t up; (up = t.find("../")) != std::string::npos;) {
        // When CDUP is refused the loop stops with this "../" still in the path, and s keeps the
        // last directory really reached.
        if (ReplyClass(Command(session, "CDUP", nullptr, request, record)) != 2) break;
        const size_t slash = s.rfind('/');
        // Cuts the last level off: "/pub/a" becomes "/pub", and "/pub" becomes empty, then "/".
        s.erase(slash == std::string::npos ? 0 : slash);
        if (s.empty()) s = "/";
        t.erase(0, up + 3);
        moved = true;
    }
    if (moved) {
        // s carried a leading slash for the cutting above. It is removed again unless the location
        // was rooted before, or is "/" with the home directory as base.
        if (!(s == "/" && session->home_is_base) && !(!location.empty() && location[0] == '/') && !s.empty() &&
            s[0] == '/')
            s.erase(0, 1);
        FreeText(session->current_location);
        session->current_location = HeapCopy(s.c_str());
    }
    // An absolute path that was not made relative to a rooted location keeps
    // its "/": without it the server would read it from the login directory.
    const bool keep_root = session->absolute_path && (c.empty() || c[0] != '/');
    if (!t.empty() && t[0] == '/' && t.size() > 1 && !keep_root) t.erase(0, 1);
    if (t.size() >= 2 && t.back() == '/') t.pop_back();
    // Nothing left to name means the current directory or the root itself is wanted, so the data
    // connection is marked as a directory.
    if (t.empty() || t == "/") {
        if (session->data_connection != nullptr) session->data_connection->directory = 1;
    }
    return HTMemPoolStrdup(t.c_str(), record);
}

}  // extern "C"

namespace rez_library_ftp {

int WalkTo(HTFTPSession *session, HTRequest *request, const char *path, bool directory, std::string *last,
           HTThdGlobals *record) {
    std::string rest = path != nullptr ? path : "";
    std::vector<std::string> steps;
    size_t start = 0;
    // A rooted path keeps its slash on the first step, so that the first CWD leaves from the root:
    // "/pub/a/b" gives "/pub", "a" and "b".
    if (!rest.empty() && rest[0] == '/') {
        const size_t slash = rest.find('/', 1);
        steps.push_back(rest.substr(0, slash));
        start = slash == std::string::npos ? rest.size() : slash + 1;
    }
    while (start < rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        // Empty parts are skipped, so "a//b" gives the same two steps as "a/b" and no CWD goes out
        // without a name.
        if (slash > start) steps.push_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    if (!directory) {
        // A file needs a name; an empty path has none.
        if (steps.empty()) return -2;
        if (last != nullptr) *last = steps.back();
        steps.pop_back();
    }
    for (const std::string &step : steps) {
        char *plain = CommandPath(step.c_str(), record);
        const int code = Command(session, "CWD", plain, request, record);
        // Steps already taken are not undone. Descend has recorded each of them, so
        // current_location still matches the server after a refusal.
        if (ReplyClass(code) != 2) return ReplyClass(code) == 4 ? -1 : -2;
        // The server gets the plain name, but a relative step is stored escaped, because
        // HTFTPLocation compares the location with the escaped path of an address.
        Descend(session, plain[0] == '/' ? plain : HTEscape(plain, URL_XPALPHAS, record));
    }
    return 0;
}

// Step must not be null. The new location is built in a separate string before the old text is
// freed: "pub" and "a" give "pub/a", while "/etc" replaces whatever was there.
void Descend(HTFTPSession *session, const char *step) {
    std::string location = session->current_location != nullptr ? session->current_location : "";
    if (step[0] == '/') location = step;
    else location += (location.empty() || location.back() == '/' ? "" : "/") + std::string(step);
    FreeText(session->current_location);
    session->current_location = HeapCopy(location.c_str());
}

}  // namespace rez_library_ftp
