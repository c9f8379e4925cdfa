// The FTP load function: a session logged in and typed, a data connection,
// then a listing page, a retrieval, a stored body or a deleted file.

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/ftp/ftp_internal.h"
#include "library/ftp/ftp_listing.h"
#include "library/net/socket.h"
#include "library/request/request.h"
#include "library/nls/catalog.h"
#include "library/session/input_socket.h"
#include "library/stream/copy_loops.h"
#include "library/stream/response_status.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

using namespace rez_library_ftp;

namespace {

// Matched against the session's server_type in the two listing waits. For this type the reply is
// read before the data when both are ready; for other types the data comes first.
constexpr int kQuorvServer = 11;

// Sets keep_alive to -1 on the request's client connection, or on the record's session when the
// request has none; with neither it does nothing. Used for PUT and DELETE, and for a retrieval cut
// off partway.
void close_client_after_response(HTThdGlobals *record) {
    if (SessionInfo *connection = record->request.client_connection) connection->keep_alive = -1;
    else if (record->session != nullptr) record->session->keep_alive = -1;
}

// TYPE type unless the session already has it; false when refused.
bool ensure_type(HTFTPSession *session, const char *type, HTRequest *request, HTThdGlobals *record) {
    // Case is ignored, so "a" counts as "A" and no command goes out for a type the server already
    // uses.
    if (strcasecmp(session->transfer_type, type) == 0) return true;
    if (ReplyClass(Command(session, "TYPE", type, request, record)) != 2) return false;
    // Stored after a 2xx reply, so a refused TYPE leaves the field at the type the server is still
    // using.
    std::snprintf(session->transfer_type, sizeof session->transfer_type, "%s", type);
    return true;
}

// Accepts the server's connection when the data connection is listening.
bool accept_if_listening(HTFTPDataConnection *data, HTRequest *request, HTThdGlobals *record) {
    // Passive and already accepted connections pass straight through, so a caller need not know
    // which mode it got.
    if (data->mode != HT_FTP_DATA_LISTENING) return true;
    HTSocket *accepted = HTDoAccept(request, data->socket, &data->session->server_address, record);
    if (accepted == nullptr) return false;
    // The listening socket has done its work once one connection is taken. If closing it fails,
    // the accepted socket is closed here, because nothing else holds it yet.
    if (CloseSocket(data->socket, "listening", record) != 0) {
        CloseSocket(accepted, "data", record);
        return false;
    }
    data->socket = accepted;
    // The new mode keeps a later call from accepting a second time on what is now the data socket.
    data->mode = HT_FTP_DATA_ACCEPTED;
    return true;
}

// What a wait for a transfer ended in.
enum class Wait { Read, Retry, Temporary, Failed };

// Waits for the data or the reply of a transfer command. A reply read here is
// the final one (final_read is set); 425 switches to active mode.
Wait wait_for_transfer(HTFTPSession *session, HTRequest *request, bool data_first_when_both, bool *final_read,
                       int *final_code, HTThdGlobals *record) {
    HTFTPDataConnection *data = session->data_connection;
    const int ready = HTFTP_look_for_data(request, data);
    // 0 means go to the data, and 2 means that both data and reply are ready, where the flag
    // decides. Any other value falls through to reading a reply.
    if (ready == 0 || (ready == 2 && data_first_when_both)) return Wait::Read;
    // This takes the reply off the control connection. Callers must hand final_read and final_code
    // to final_reply, or they would wait for a reply that has already been read.
    const int code = HTFTP_get_response(session, nullptr, record);
    *final_read = true;
    *final_code = code;
    // A 2xx here, such as 226, says the server has finished sending; the data still has to be read
    // from the data connection.
    if (ReplyClass(code) == 2) return Wait::Read;
    // 425 means the server could not open the data connection. It ends this attempt and not the
    // transfer, so final_read is taken back: the command sent again brings a final reply of its
    // own.
    if (code == 425) {
        *final_read = false;
        // Retry obliges the caller to send its transfer command again, now that the data
        // connection has changed mode.
        return HTFTP_switch_to_port(data, request, record) == 0 ? Wait::Retry : Wait::Failed;
    }
    // For example, 426 gives Temporary and 550 gives Failed.
    return ReplyClass(code) == 4 ? Wait::Temporary : Wait::Failed;
}

// Gives the unescaped path that the listing page is built with, as a string from the record's
// pool. A missing or empty path becomes "/".
const char *shown_path(HTRequest *request, HTThdGlobals *record) {
    const char *source = nullptr;
    if (record->request.reverse_proxy != 0 && record->request.request_line != nullptr) {
        // The path as the client sent it: the second word of its request line.
        std::string line = record->request.request_line;
        // With "GET /pub/a HTTP/1.0" the blanks are at 3 and 10, so 6 characters from position 4
        // give "/pub/a". Without a second blank the length is huge and substr stops at the end of
        // the line; without a first one the path is empty and "/" is used.
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        std::string path = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
        source = HTMemPoolStrdup(path.empty() ? "/" : path.c_str(), record);
    } else {
        source = HTParse(HTAnchor_physical(request->anchor), "", PARSE_PATH | PARSE_PUNCTUATION, record);
    }
    // Unescaping rewrites the string in place, so it gets a pool copy; the literal "/" could not
    // be written to.
    return HTUnEscape(HTMemPoolStrdup(source != nullptr && *source != '\0' ? source : "/", record));
}

// Gives the one final reply of a transfer, from the wait if it was read there and otherwise from
// the control connection. Reading again after an early reply would block or take the answer to a
// later command.
int final_reply(HTFTPSession *session, bool final_read, int final_code, HTThdGlobals *record) {
    return final_read ? final_code : HTFTP_get_response(session, nullptr, record);
}

// The address holds a line end or a NUL: it would become a second command.
bool unsafe_address(const char *address) {
    for (const char *p = address; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') return true;
        // The tests run left to right and stop at the first failure, so a "%" at the very end of
        // the string does not lead to a read past the NUL.
        if (*p != '%' || !std::isxdigit(static_cast<unsigned char>(p[1])) ||
            !std::isxdigit(static_cast<unsigned char>(p[2])))
            continue;
        const char hex[3] = {p[1], p[2], '\0'};
        const long value = std::strtol(hex, nullptr, 16);
        // The escaped forms count as well, since the path is unescaped later: "%0D" gives 13,
        // "%0a" gives 10 and "%00" gives 0.
        if (value == 0 || value == '\r' || value == '\n') return true;
    }
    return false;
}

int send_file_command(HTFTPSession *session, const char *command, const char *path, HTRequest *request,
                      HTThdGlobals *record) {
    // The path goes through CommandPath here, so callers keep and pass the unconverted one.
    return Command(session, command, CommandPath(path, record), request, record);
}

// The file command after the walk to its directory, whose name then goes to
// target; kNotSent when the walk did not get there.
int walk_and_send(HTFTPSession *session, const char *command, const char *path, std::string *target,
                  HTRequest *request, HTThdGlobals *record) {
    std::string last;
    // target is left alone when the walk fails. After a successful walk the session stands in the
    // file's directory, so a repeated command must use the bare name in target; the full path
    // would be looked up from the wrong place.
    if (WalkTo(session, request, path, false, &last, record) != 0) return kNotSent;
    *target = last;
    return Command(session, command, CommandPath(last.c_str(), record), request, record);
}

}  // namespace

extern "C" {

// Writes a complete 200 response, head and page, for a finished upload or deletion. Callers run it
// after the server's 2xx reply, because the client cannot be told of a failure afterwards.
void HTFTP_send_OK_response(int for_delete, HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr || request->output_stream == nullptr) return;
    const char *page = for_delete
                           ? nlsGetString(4, 1, 832,
                                          "<HTML><HEAD><TITLE>FTP Delete Successful</TITLE></HEAD><BODY><H1>FTP "
                                          "Delete Successful</H1><P>FTP File Delete Completed Successfully</BODY></HTML>")
                           : nlsGetString(4, 1, 831,
                                          "<HTML><HEAD><TITLE>FTP PUT Successful</TITLE></HEAD><BODY><H1>FTP PUT "
                                          "Successful</H1><P>FTP File Upload Completed Successfully</BODY></HTML>");
    char date[HT_TIME_TEXT_SIZE] = "";
    http_time(HTtime(), date);
    // The length is measured from the page actually chosen, since the catalog's text can differ in
    // size from the default given above.
    const std::string head = std::string("HTTP/1.1 200 Ok\r\nDate: ") + date + "\r\nContent-type: text/html" +
                             "\r\nContent-length: " + std::to_string(std::strlen(page)) + "\r\n\r\n";
    HTStream *stream = request->output_stream;
    HTStreamStackWriter(head.data(), static_cast<int>(head.size()), stream, 0, record);
    HTStreamStackWriter(page, static_cast<int>(std::strlen(page)), stream, 0, record);
    // This ends the output stream, so nothing more may be written to it for this request.
    if (stream->isa != nullptr && stream->isa->free != nullptr) stream->isa->free(stream);
}

// Changes to the directory, asks for its listing and turns that into a page. Returns 0 when a page
// went out, -1 after a 4xx reply or when closing the data connection failed behind a good page,
// and mostly -2 otherwise; a failed walk passes on WalkTo's own value.
int HTFTP_get_dir(HTFTPSession *session, HTRequest *request, const char *path, HTThdGlobals *record) {
    HTFTPDataConnection *data = session->data_connection;
    char *plain = CommandPath(path, record);
    // An empty path means the session already stands in the right directory, so no CWD is sent.
    if (*plain != '\0') {
        // One CWD with the whole path is tried first because it costs a single round trip. A 4xx
        // reply gives up at once; any other refusal leaves the way there to WalkTo.
        const int code = Command(session, "CWD", plain, request, record);
        if (ReplyClass(code) == 2) {
            Descend(session, path);
            AddWelcome(session, true);
        } else if (ReplyClass(code) == 4) {
            return -1;
        } else {
            const int walked = WalkTo(session, request, path, true, nullptr, record);
            if (walked != 0) return walked;
        }
    }
    bool final_read = false;
    int final_code = 0;
    // Each round sends one listing command, and another round follows a switch to active mode
    // after 425. The TYPE check costs nothing then, as the session already has "A".
    for (;;) {
        if (!ensure_type(session, "A", request, record)) return -2;
        const int code = Command(session, session->use_list ? "LIST" : "NLST", nullptr, request, record);
        // 125 says the data connection is already open, so there is nothing to wait for. After 150
        // the server has yet to open it and may still send an error instead.
        if (code == 125) break;
        if (code != 150) return ReplyClass(code) == 4 ? -1 : -2;
        const Wait wait = wait_for_transfer(session, request, session->server_type != kQuorvServer, &final_read,
                                            &final_code, record);
        if (wait == Wait::Read) break;
        if (wait == Wait::Retry) continue;
        return wait == Wait::Temporary ? -1 : -2;
    }
    if (!accept_if_listening(data, request, record)) {
        if (session->last_reply != nullptr) HTChunkClear(session->last_reply);
        return -2;
    }
    HTFTP_new_listing(record);
    // The page builder pulls the listing line by line through HTFTP_get_dir_string, so the data
    // connection has to be accepted before this call.
    const int page = HTFTPBrowseDirectory(request, shown_path(request, record), data, HTFTP_get_dir_string, record);
    if (HTFTP_close_data_con(session, record) != 0) return page == -1 ? -2 : -1;
    if (page == -1) return -2;
    const int code = final_reply(session, final_read, final_code, record);
    // A fully loaded page stands whatever the final reply says. For any other page result the
    // reply decides: 226 is still success, 451 gives -1 and 550 gives -2.
    if (page != HT_LOADED && ReplyClass(code) != 2) return ReplyClass(code) == 4 ? -1 : -2;
    return 0;
}

// Lists the file to learn its date and size ahead of the retrieval. Returns 1 when the listing was
// read and a fresh data connection is open, 0 when no listing was started and the present
// connection is still unused, and -1 when the connection was spent without a replacement.
int HTFTP_get_file_lastmod_date(HTFTPSession *session, HTRequest *request, const char *path, const char *address,
                                time_t *date, HTThdGlobals *record) {
    *date = 0;
    HTFTPDataConnection *data = session->data_connection;
    // The listing travels as text, so this can leave the session in type "A"; the caller must set
    // the file's own type again before RETR.
    if (!ensure_type(session, "A", request, record) || !session->use_list) return 0;
    const int code = Command(session, "LIST", CommandPath(path, record), request, record);
    if (code != 150 && code != 125) return 0;
    bool final_read = false;
    int final_code = 0;
    if (code == 150) {
        for (;;) {
            const Wait wait = wait_for_transfer(session, request, session->server_type != kQuorvServer, &final_read,
                                                &final_code, record);
            if (wait == Wait::Read) break;
            if (wait == Wait::Retry) {
                // The wait has switched to active mode after a 425, so LIST must be sent again.
                // 125 ends the waiting, 150 starts another wait, and any other reply gives up.
                const int again = Command(session, "LIST", CommandPath(path, record), request, record);
                if (again == 125) break;
                if (again == 150) continue;
                return -1;
            }
            return -1;
        }
    }
    if (!accept_if_listening(data, request, record)) return -1;
    HTFTP_new_listing(record);
    DirFileInfo entry;
    int entries = 0;
    time_t found_date = 0;
    long long found_size = 0;
    while (HTFTP_get_dir_string(data, &entry, 1, record) == 1) {
        ++entries;
        found_date = entry.date;
        found_size = static_cast<long long>(entry.size);
    }
    // Exactly one entry means the listing describes the file itself. With several, the path named
    // a directory and the values left over belong to its last entry, so both are dropped.
    if (entries != 1) found_date = found_size = 0;
    // An ASCII transfer may convert line ends, so the listed size need not match the bytes that
    // arrive; 0 stands for an unknown size.
    if (data->transfer_type[0] == 'A' || data->transfer_type[0] == 'a') found_size = 0;
    record->request.transfer_size = static_cast<int>(found_size);
    if (HTFTP_close_data_con(session, record) != 0) return -1;
    // Without a 2xx the listing may be incomplete, so its date is not used to answer a conditional
    // request.
    if (ReplyClass(final_reply(session, final_read, final_code, record)) != 2) found_date = 0;
    // The listing used up the data connection, as FTP closes it after a transfer, and the
    // retrieval needs another. The old record's fields are copied before it is freed, and the
    // session is pointed at the new record before that is opened.
    HTFTPDataConnection *fresh = HTFTPDataConnection_new(data->content_type, data->transfer_type);
    fresh->directory = data->directory;
    fresh->session = session;
    HTFTPDataConnection_free(data, record);
    session->data_connection = fresh;
    if (HTFTP_get_data_con(request, fresh, address, record) != 0) return -1;
    // The lookup is a side step, so an error code set during it must not stay on a request that
    // can still succeed.
    if (request != nullptr) request->error_code = 0;
    *date = found_date;
    return 1;
}

// Retrieves a file, or answers 304 when the listing shows it is not newer than the client's copy.
// Returns 0 when the client has its answer, even a cut-off one, and -1 or -2 on failure. A -1 with
// directory set tells HTFTPLoad to try the path as a directory.
int HTFTP_get_file(HTFTPSession *session, HTRequest *request, const char *path, const char *address,
                   HTThdGlobals *record) {
    time_t date = 0;
    if (HTFTP_get_file_lastmod_date(session, request, path, address, &date, record) == -1 || session->data_connection == nullptr)
        return -2;
    // Fetched after the date lookup, which frees the old record and puts a new one in the session;
    // a pointer taken earlier would dangle.
    HTFTPDataConnection *data = session->data_connection;
    const time_t ims = record->request.outbound_ims;
    // Either value may be 0 for unknown, and then the file is sent. Equal times count as not
    // modified.
    if (ims != 0 && date != 0 && date <= ims) {
        HT_TRACE(HT_TRACE_ftp, "FTP......... not modified since %ld; no transfer\n", static_cast<long>(ims));
        // If the 304 cannot be produced, control goes on to a normal transfer.
        if (HTGen304Reply(request, 304, record) == 0) return 0;
    }
    if (!ensure_type(session, data->transfer_type, request, record)) return -2;
    bool walked = false;
    // The name to repeat after a 425: the full path at first, the last part once walk_and_send has
    // changed directory.
    std::string target = path;
    int code = send_file_command(session, "RETR", path, request, record);
    bool final_read = false;
    int final_code = 0;
    for (;;) {
        // 450 is taken as a sign that the path may be a directory. Other 4xx replies below return
        // without setting the flag, so no listing is tried for them.
        if (code == 450) {
            data->directory = 1;
            return -1;
        }
        if (code != 150 && code != 125) {
            if (ReplyClass(code) == 4) return -1;
            // Some servers refuse a path with directories in it, so the walk is tried once. A name
            // without "/" has nowhere to walk to, and walked prevents a second try. The new reply
            // is judged from the top of the loop.
            if (!walked && std::strchr(path, '/') != nullptr) {
                walked = true;
                code = walk_and_send(session, "RETR", path, &target, request, record);
                if (code != kNotSent) continue;
            }
            data->directory = 1;
            return -1;
        }
        if (code == 125) break;
        // With false, a reply that is ready together with the data is read first, so an error is
        // seen before any of the body is passed on.
        const Wait wait = wait_for_transfer(session, request, false, &final_read, &final_code, record);
        if (wait == Wait::Read) break;
        if (wait == Wait::Temporary) return -1;
        if (wait == Wait::Failed) return -2;
        code = send_file_command(session, "RETR", target.c_str(), request, record);
    }
    if (!accept_if_listening(data, request, record)) return -2;
    HTInputSocket *input = HTInputSocket_newHeap(data->socket, record);
    const int transfer = HTParseFtpSocket(data->content_type, input, request, date, record);
    HTInputSocket_freeHeap(input);
    const bool closed = HTFTP_close_data_con(session, record) == 0;
    // A failed transfer drops the data record. The null pointer keeps HTFTPLoad from trying a
    // listing, and at its end makes it abort the control connection where sessions are kept.
    if (transfer < 0) {
        HTFTPDataConnection_free(session->data_connection, record);
        session->data_connection = nullptr;
    }
    if (!closed) return -1;
    // The final reply is asked for after a completed transfer and skipped after a failed one, when
    // it might not come.
    if (transfer >= 0 && ReplyClass(final_reply(session, final_read, final_code, record)) == 2) {
        HTFreeFtpStream(request->output_stream);
        return 0;
    }
    if (transfer == -2) return -2;
    // Part of the body may have reached the client, so the failure shows as an aborted stream and
    // a closed connection. Returning 0 keeps HTFTPLoad from handling it as a load that produced
    // nothing.
    HTAbortFtpStream(request->output_stream);
    close_client_after_response(record);
    return 0;
}

// Sends the request body over the data connection, then closes and frees that connection whether
// or not the sending worked. Callers must not use their own pointer to the data record afterwards.
// A negative result means failure.
int HTSendFTPFile(HTFTPSession *session, HTRequest *request, HTThdGlobals *record) {
    HTFTPDataConnection *data = session->data_connection;
    if (!accept_if_listening(data, request, record)) return -2;
    int result = 0;
    // A body already held in memory is written in one go; otherwise it is read from the client
    // block by block. A buffered length of 0 writes nothing and still succeeds, storing an empty
    // file.
    if (record->request.buffered_body != nullptr) {
        const int length = record->request.buffered_body_length;
        if (length > 0)
            result = HTSocket_write(data->socket, static_cast<const char *>(record->request.buffered_body), length,
                                    record);
    } else {
        int left = request->content_length;
        while (left > 0) {
            // size goes in as the bytes still wanted and comes back as the block's length. A body
            // of 10000 in blocks of 4096 leaves 5904, then 1808, then 0.
            int size = left;
            char *block = HTInputSocket_getBlock(request->input_socket, &size);
            // The client stopped before its announced length, so the upload counts as failed
            // although the server has received a part.
            if (block == nullptr || size <= 0) {
                result = -1;
                break;
            }
            result = HTSocket_write(data->socket, block, size, record);
            if (result < 0) break;
            left -= size;
            record->request.body_counter -= size;
        }
    }
    // Closing the connection is what marks the end of the file for the server, which sends its
    // final reply after that. It must therefore happen before the caller waits for that reply.
    HTFTP_close_data_con(session, record);
    HTFTPDataConnection_free(session->data_connection, record);
    session->data_connection = nullptr;
    return result;
}

int HTFTP_put_file(HTFTPSession *session, HTRequest *request, const char *path, const char *, HTThdGlobals *record) {
    // A chunked body has no length to send by: storing it would leave an
    // empty file behind a success page.
    if (request->input_socket == nullptr || request->content_length < 0 || request->transfer_encoding != nullptr)
        return -1;
    HTFTPDataConnection *data = session->data_connection;
    if (!ensure_type(session, data->transfer_type, request, record)) return -2;
    bool walked = false;
    std::string target = path;
    int code = send_file_command(session, "STOR", path, request, record);
    bool final_read = false;
    int final_code = 0;
    for (;;) {
        // A refused name is tried once more after a walk to its directory, as for RETR. A second
        // refusal, or a name without "/", ends the upload.
        if (code == 550 || code == 553) {
            if (walked || std::strchr(path, '/') == nullptr) return -1;
            walked = true;
            code = walk_and_send(session, "STOR", path, &target, request, record);
            if (code == kNotSent) return -2;
            continue;
        }
        // With a connection already made, the body can go out on 150 at once. A listening one must
        // first show whether the server connects or sends an error.
        if (code == 125 || (code == 150 && data->mode != HT_FTP_DATA_LISTENING)) break;
        if (code != 150) return -1;
        const int ready = HTFTP_look_for_data(request, data);
        // On both values the body is sent next; HTSendFTPFile accepts the server's connection
        // before it writes.
        if (ready == 0 || ready == -1) break;
        code = HTFTP_get_response(session, nullptr, record);
        final_read = true;
        final_code = code;
        if (ReplyClass(code) == 2) break;
        if (code != 425) return ReplyClass(code) == 4 ? -1 : -2;
        // As in wait_for_transfer, a 425 is not the final reply, and STOR goes out again with the
        // name that fits the current directory.
        final_read = false;
        if (HTFTP_switch_to_port(data, request, record) != 0) return -2;
        code = send_file_command(session, "STOR", target.c_str(), request, record);
    }
    if (HTSendFTPFile(session, request, record) < 0) return -1;
    // Success is reported to the client when the server confirms the stored file, not when the
    // last byte is written.
    if (ReplyClass(final_reply(session, final_read, final_code, record)) != 2) return -1;
    HTFTP_send_OK_response(0, request, record);
    return 0;
}

int HTFTP_delete_file(HTFTPSession *session, HTRequest *request, const char *path, const char *,
                      HTThdGlobals *record) {
    int code = send_file_command(session, "DELE", path, request, record);
    // Works over the control connection alone. The walk is tried for 550 and a path with "/";
    // target is needed by the call but not used again, as DELE has no 425 retry.
    if (code == 550 && std::strchr(path, '/') != nullptr) {
        std::string target;
        code = walk_and_send(session, "DELE", path, &target, request, record);
        if (code == kNotSent) return -2;
    }
    if (ReplyClass(code) != 2) return -1;
    HTFTP_send_OK_response(1, request, record);
    return 0;
}

// Runs as a chain of states: logging in, ready, data open, done. Each block acts if the one before
// it set its state, and whatever does not reach done ends in the abort at the bottom. Returns
// HT_LOADED, HT_REPORTED when the client has already been told of the failure, or -1.
int HTFTPLoad(HTRequest *request, HTThdGlobals *record) {
    if (record == nullptr) return -1;
    HTFTP_new_listing(record);
    if (request == nullptr || request->anchor == nullptr) {
        SetError(request, 2711);
        return -1;
    }
    const char *method = HTMethod_name(request->http_method);
    const bool get = method != nullptr && std::strcmp(method, "GET") == 0;
    const bool put = method != nullptr && std::strcmp(method, "PUT") == 0;
    const bool del = method != nullptr && std::strcmp(method, "DELETE") == 0;
    if (!get && !put && !del) {
        SetError(request, 2721);
        return -1;
    }
    char *address = HTMemPoolStrdup(HTAnchor_physical(request->anchor), record);
    if (address == nullptr) return -1;
    // Checked before a session is opened, so a refused address causes no FTP command at all.
    if (unsafe_address(address)) {
        SetError(request, HT_ERROR_BAD_REQUEST);
        HTLoadError(request, 400, "Bad Request: the FTP address holds a line end or a NUL byte.", record);
        return HT_REPORTED;
    }
    HTSimplify(address, record);
    // The simplified address goes back into the anchor because shown_path later reads it from
    // there.
    HTAnchor_setPhysical(request->anchor, address, record);
    HTFTPSession *session = HTFTP_init_con(request, address, record);
    if (session == nullptr) {
        SetError(request, 2712);
        return HTErrorInfo_extract(record) == 1 ? -1 : HT_REPORTED;
    }
    int result = -1;
    // A session kept from an earlier request arrives as READY and skips the login; a NEW one logs
    // in. Any other state means it cannot be used here.
    int state = session->load_state == HT_FTP_STATE_NEW     ? HT_FTP_STATE_LOGGING_IN
                : session->load_state == HT_FTP_STATE_READY ? HT_FTP_STATE_READY
                                                            : HT_FTP_STATE_FAILED;
    if (state == HT_FTP_STATE_LOGGING_IN) {
        session->load_state = HT_FTP_STATE_LOGGING_IN;
        result = HTFTP_login(session, request, record);
        if (result != 0) {
            SetError(request, 2700);
            state = HT_FTP_STATE_FAILED;
        } else {
            session->load_state = state = HT_FTP_STATE_READY;
            if (HTFTPServerInfo(session, request, record) != 0) {
                SetError(request, 2715);
                state = HT_FTP_STATE_FAILED;
                result = -1;
            }
        }
    }
    if (state == HT_FTP_STATE_READY) {
        if (HTFTP_get_data_con(request, session->data_connection, address, record) != 0) {
            SetError(request, 2713);
            result = Report(request,
                            {829, "Proxy Error: Unable to open data connection for the FTP Server at %s.\n", 504, 64},
                            {830, "Unable to open data connection for the FTP Server at %s.\n", 400, 91},
                            HostText(session), 0, record);
            state = HT_FTP_STATE_FAILED;
        } else {
            session->load_state = state = HT_FTP_STATE_DATA_OPEN;
        }
    }
    if (state == HT_FTP_STATE_DATA_OPEN) {
        char *path = HTFTPLocation(session, address, request, record);
        if (path == nullptr) {
            SetError(request, 2714);
            state = HT_FTP_STATE_FAILED;
        } else {
            int done = -1;
            // A directory can be listed but not stored or deleted, so PUT and DELETE leave done at
            // -1.
            if (session->data_connection->directory) {
                if (get) done = HTFTP_get_dir(session, request, path, record);
                else SetError(request, 2721);
            } else if (get) {
                done = HTFTP_get_file(session, request, path, address, record);
                // The refused RETR may have left its data connection unused, so a new one is
                // opened when the socket is gone. The location is worked out again because the
                // walk may have changed the session's directory.
                if (done == -1 && session->data_connection != nullptr && session->data_connection->directory) {
                    // Refused as a file: it may be a directory asked for without "/".
                    if (session->data_connection->socket == nullptr &&
                        HTFTP_get_data_con(request, session->data_connection, address, record) != 0)
                        done = -2;
                    else if ((path = HTFTPLocation(session, address, request, record)) == nullptr) {
                        SetError(request, 2714);
                        done = -2;
                    } else {
                        done = HTFTP_get_dir(session, request, path, record);
                    }
                }
            } else {
                // Set before the work starts, so the client connection also closes when the upload
                // or deletion fails.
                close_client_after_response(record);
                done = put ? HTFTP_put_file(session, request, path, address, record)
                           : HTFTP_delete_file(session, request, path, address, record);
            }
            if (done == 0) {
                state = HT_FTP_STATE_DONE;
            } else {
                SetError(request, 2716);
                state = HT_FTP_STATE_FAILED;
            }
        }
    }
    if (state == HT_FTP_STATE_DONE) {
        session->load_state = HT_FTP_STATE_DONE;
        // The record is already gone after an upload or a failed retrieval; -1 then counts as not
        // closed.
        const int closed = session->data_connection != nullptr ? HTFTP_close_data_con(session, record) : -1;
        HTFTPDataConnection_free(session->data_connection, record);
        session->data_connection = nullptr;
        // With a session list, the session goes back to READY for the next request if the data
        // connection closed properly, and is aborted otherwise. Without a list nothing could use
        // it again, so it says QUIT and closes.
        if (record->ftp_sessions != nullptr) {
            if (closed == -1 || closed < 0) HTFTP_abort_ctrl_con(session, record);
            else session->load_state = HT_FTP_STATE_READY;
        } else {
            Command(session, "QUIT", nullptr, request, record);
            HTFTP_close_ctrl_con(session, record);
        }
        return HT_LOADED;
    }
    SetError(request, 2702);
    // After a failure a reply may still be outstanding on the control connection, so the session
    // is not kept for another request.
    HTFTP_abort_ctrl_con(session, record);
    // A successful login leaves result at 0, which must not reach the caller when a later step
    // failed. HT_REPORTED is kept, so that no second error is sent.
    if (result != HT_REPORTED) result = -1;
    SetError(request, 2704);
    return result;
}

}  // extern "C"
