/*
 * Keeps FTP sessions alive between the requests of one client connection, and turns request
 * headers and command-line options into settings for the gateway. A worker's session list moves
 * from its record into a map keyed by connection, and out again to the next record that serves the
 * connection or to one that closes it. One mutex guards the map, and whoever takes a list out has
 * it alone. Sockets change owner before the new record uses or closes them. Option values are
 * gathered by ParseFtpOption first and take effect when ApplyFtpOptions runs.
 */
#include "ftp_requests.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "library/core/thread_record.h"
#include "library/ftp/ftp.h"
#include "library/ftp/ftp_session.h"
#include "library/net/socket_table.h"
#include "pending.h"

namespace proxyhost {
namespace {

// The first of several equal names wins, and the result points into headers.
const char *header(const HeaderLines &headers, const char *name) {
    for (const auto &[key, value] : headers)
        if (strcasecmp(key.c_str(), name) == 0) return value.c_str();
    return nullptr;
}

std::mutex parked_mutex;
// By client connection: the session list its last worker left.
std::unordered_map<SessionInfo *, HTList *> *parked = new std::unordered_map<SessionInfo *, HTList *>;

// Finds and removes under one lock, so a list goes to one caller; a second call for the same
// connection gets null.
HTList *take_parked(SessionInfo *connection) {
    std::lock_guard<std::mutex> lock(parked_mutex);
    const auto found = parked->find(connection);
    if (found == parked->end()) return nullptr;
    HTList *list = found->second;
    parked->erase(found);
    return list;
}

// The sockets of the sessions become the thread's (the socket table's
// owner checks).
void adopt(HTList *list, HTThdGlobals *record) {
    for (HTList *cursor = list; cursor != nullptr;) {
        auto *session = static_cast<HTFTPSession *>(HTList_nextObjectF(&cursor));
        if (session == nullptr) break;
        if (session->control_socket != nullptr) HTSocketTable_acquireSocket(session->control_socket->socket, record);
        if (session->data_connection != nullptr && session->data_connection->socket != nullptr)
            HTSocketTable_acquireSocket(session->data_connection->socket->socket, record);
    }
}

}  // namespace

void ParkFtpSessions(SessionInfo *connection, HTThdGlobals *record) {
    HTList *list = record->ftp_sessions;
    if (list == nullptr) return;
    // Cleared so that the record no longer leads to sessions which another worker may take up as
    // soon as they are in the map.
    record->ftp_sessions = nullptr;
    std::lock_guard<std::mutex> lock(parked_mutex);
    (*parked)[connection] = list;
}

void ResumeFtpSessions(SessionInfo *connection, HTThdGlobals *record) {
    HTList *list = take_parked(connection);
    if (list == nullptr) return;
    // A record holds the sessions of the connection it serves only.
    if (record->ftp_sessions != nullptr) HTFTP_disable_session(record);
    adopt(list, record);
    record->ftp_sessions = list;
}

void EndFtpSessions(SessionInfo *connection, HTThdGlobals *record) {
    HTList *list = take_parked(connection);
    if (list == nullptr) return;
    // On a poll thread: a record of the host's own does the closing.
    HTThdGlobals *closer = record != nullptr ? record : TakeRecord();
    {
        RecordInUse use(closer);
        // HTFTP_disable_session works on the record's current list, so the closer's own list steps
        // aside and comes back afterwards.
        HTList *own = closer->ftp_sessions;
        adopt(list, closer);
        closer->ftp_sessions = list;
        HTFTP_disable_session(closer);
        closer->ftp_sessions = own;
    }
    if (record == nullptr) ReleaseRecord(closer);
}

bool IsFtpUrl(const std::string &url) { return strncasecmp(url.c_str(), "ftp:", 4) == 0; }

time_t ParseHttpDate(const std::string &text) {
    static const char *const forms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
    for (const char *form : forms) {
        // Cleared for each form, since a failed strptime may leave some fields set.
        struct tm broken = {};
        const char *end = strptime(text.c_str(), form, &broken);
        // The form must use up the whole text; timegm then reads the fields as UTC, whatever the
        // local zone.
        if (end != nullptr && *end == '\0') return timegm(&broken);
    }
    return 0;
}

void PrepareFtpRequest(HTRequest *request, const HeaderLines &headers, HTThdGlobals *record) {
    PrepareGatewayRequest(request, headers, record);
    if (const char *since = header(headers, "If-Modified-Since")) record->request.outbound_ims = ParseHttpDate(since);
    // Proxy-Authorization is this hop's; only the origin's credentials go on.
    if (const char *credentials = header(headers, "Authorization"))
        request->authorization = HTMemPoolStrdup(credentials, record);
}

std::optional<std::string> ParseFtpOption(const std::string &name, const std::string &text, Options &options) {
    if (name == "--methods") {
        size_t start = 0;
        // The test is <= so that an empty last item is seen and refused: "+PUT," has size 5, start
        // becomes 5, and the empty item fails.
        while (start <= text.size()) {
            size_t end = text.find(',', start);
            if (end == std::string::npos) end = text.size();
            const std::string item = text.substr(start, end - start);
            start = end + 1;
            if (item.size() < 2 || (item[0] != '+' && item[0] != '-')) return std::string("wants +NAME,-NAME...");
            options.methods.push_back(item);
        }
        return std::string();
    }
    if (name == "--ftp-timeout") {
        char *end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        // The upper limit is 24 hours (86400 s * 100). On overflow strtol gives LONG_MAX or
        // LONG_MIN, which the range refuses as well.
        if (text.empty() || *end != '\0' || value < 1 || value > 8640000) return std::string("wants hundredths of a second");
        options.ftp_timeout = static_cast<int>(value);
        return std::string();
    }
    return std::nullopt;
}

void ApplyFtpOptions(const Options &options) {
    // Items apply in order, so the last one for a method wins.
    for (const std::string &item : options.methods) {
        const int index = HTMethod_enum(item.c_str() + 1);
        if (index == 0) continue;
        if (item[0] == '+') HTMethod_enable(index, 0);
        else HTMethod_disable(index, 0);
    }
    if (options.ftp_timeout > 0) HTFTPTimeOut = options.ftp_timeout;
}

}  // namespace proxyhost
