// The response stack writer: origin bytes pass straight to a socket writer
// when nothing needs to see them; otherwise the status and header lines are
// collected, plug-in headers merged, the header block handed to the sink's
// putHeaders and the body passed on.

#include <cstdio>
#include <cstring>
#include <string>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/stream/response_status.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

const char *state_name(int state) {
    static const char *const names[] = {"Status line", "Tween-Decks", "Headers", "Send headers", "Body"};
    return state >= 0 && state <= 4 ? names[state] : "???";
}

// Returns 0 without calling the sink when there is no write slot or the length is zero or
// negative, so callers may pass an empty remainder.
int sink_write(HTStream *sink, const char *data, int length) {
    if (sink == nullptr || sink->isa == nullptr || sink->isa->write == nullptr || length <= 0) return 0;
    return sink->isa->write(sink, data, length);
}

// The answer starts at 0, so a sink that has no catchMessage slot, or that stores nothing, counts
// as a stack that needs a parsed response. A socket writer stores 1.
int sink_identity(HTStream *sink) {
    int identity = 0;
    if (sink != nullptr && sink->isa != nullptr && sink->isa->catchMessage != nullptr)
        sink->isa->catchMessage(sink, HT_STREAM_MSG_IDENTITY, &identity);
    return identity;
}

// A missing record or configuration counts as 0.
int parse_output(HTThdGlobals *record) {
    return record != nullptr && record->config != nullptr ? record->config->parse_output : 0;
}

// Either CR or LF ends a line. A null result means the line goes on in a later write, and the
// caller then has to keep the bytes.
const char *find_terminator(const char *data, const char *end) {
    for (const char *p = data; p < end; ++p)
        if (*p == '\r' || *p == '\n') return p;
    return nullptr;
}

// The collected start of the line and the bytes before its terminator.
std::string take_line(HTStreamStackStatus *status, const char *data, const char *terminator) {
    std::string line = status->partialLine != nullptr ? status->partialLine : "";
    line.append(data, terminator);
    // The text now lives in the local string, so the pointer must go, or the next line would start
    // with this one's beginning.
    status->partialLine = nullptr;
    return line;
}

// Joins the new bytes to what earlier writes left over. If one write ends in "HTT" and the next
// starts with "P/1.1 200 OK", take_line later returns "HTTP/1.1 200 OK". The copy is made in the
// record's memory pool because data belongs to the caller and is only borrowed for this call.
void keep_partial(HTStreamStackStatus *status, const char *data, const char *end, HTThdGlobals *record) {
    std::string partial = status->partialLine != nullptr ? status->partialLine : "";
    partial.append(data, end);
    status->partialLine = HTMemPool_copy(partial.data(), partial.size(), record);
}

// Expects a line that already ends in CR LF. The list is created on demand, since reset_status
// leaves it null, and headerCount grows with each append.
void add_line(HTStreamStackStatus *status, const std::string &line, HTThdGlobals *record) {
    if (status->response.headers == nullptr) status->response.headers = HTList_new(record);
    HTList_appendObject(status->response.headers, HTMemPool_copy(line.data(), line.size(), record), record);
    ++status->headerCount;
}

// True for an empty string too, which is the usual blank line here: the text is cut before its
// terminator.
bool only_line_ends(const std::string &line) {
    for (char c : line)
        if (c != '\r' && c != '\n') return false;
    return true;
}

// The connection of the request wins over the session of the thread. The result can be null, so
// the caller tests it.
SessionInfo *client_connection(HTThdGlobals *record) {
    return record->request.client_connection != nullptr ? record->request.client_connection : record->session;
}

// Handles a first line that is no HTTP status line. It builds a status line and three headers,
// hands them to the sink, switches to the body state and then sends the swallowed first line as
// body. The caller's loop passes on the rest of the buffer.
void translate_http09(HTStream *sink, HTStreamStackStatus *status, const std::string &text, char terminator,
                      HTThdGlobals *record) {
    status->statusCode = 200;
    record->request.response_status_code = 200;
    status->response.statusLine = HTMemPoolStrdup("HTTP/1.0 200 Probably OK\r\n", record);
    std::string warning = "Warning: 299 ";
    warning += HTHostName() != nullptr ? HTHostName() : "localhost";
    // Port 80 is left out. With host "proxy" and port 8080 the line starts "Warning: 299
    // proxy:8080", and with port 80 it starts "Warning: 299 proxy".
    if (record->server_port != 80) warning += ":" + std::to_string(record->server_port);
    warning += " \"Origin server sent an HTTP/0.9 response; translated to HTTP/1.x by proxy.\"\r\n";
    add_line(status, warning, record);
    add_line(status, "Connection: close\r\n", record);
    // The made-up header block gives no body length, so the client can find the end of the body
    // only by the connection closing.
    if (SessionInfo *connection = client_connection(record)) connection->keep_alive = -1;
    HT_TRACE(HT_TRACE_persist, "HTTP/0.9.... response: the client connection closes after it.\n");
    add_line(status, "Cache-Control: private, no-cache\r\n", record);
    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Sending..... %d synthesized headers.\n", status->headerCount);
    if (sink != nullptr && sink->isa != nullptr && sink->isa->putHeaders != nullptr)
        sink->isa->putHeaders(sink, &status->response);
    status->state = HT_STACK_BODY;
    // The first line was taken as a possible status line but is really content. Its text and its
    // single terminator byte go out unchanged; after a CR, a following LF is still in the buffer
    // and goes out as body.
    sink_write(sink, text.data(), static_cast<int>(text.size()));
    sink_write(sink, &terminator, 1);
}

// Never written through: every change makes a new line.
char empty_status_line[1] = "";

// Prepares the record for a new status line. The old lists are deleted before their pointers are
// cleared, so both fields must hold proper values, not leftover bytes, when this runs. interim is
// 1 after an interim response and 0 for a fresh request.
void reset_status(HTStreamStackStatus *status, int interim, HTThdGlobals *record) {
    status->state = HT_STACK_STATUS_LINE;
    status->response.statusLine = empty_status_line;
    HTList_delete(status->response.headers, record);
    HTList_delete(status->pluginHeaders, record);
    status->response.headers = nullptr;
    status->pluginHeaders = nullptr;
    // -1 is also what HTStreamStack_parseStatus returns for a line without a usable code.
    status->statusCode = -1;
    status->headerCount = 0;
    status->noMerge = 0;
    status->interimSent = interim;
    status->partialLine = nullptr;
}

}  // namespace

extern "C" {

HTStreamStackStatus *HTStreamStackStatus_of(HTThdGlobals *record) {
    return record != nullptr ? &record->client_resp_headers : nullptr;
}

void HTStreamStackStatus_init(HTThdGlobals *record) {
    if (record == nullptr) return;
    HTStreamStackStatus *status = &record->client_resp_headers;
    reset_status(status, 0, record);
}

// Drops the lists and lines but leaves statusCode, headerCount, noMerge and interimSent as they
// are. Unlike after init, statusLine is null here and not an empty string.
void HTStreamStackStatus_clear(HTThdGlobals *record) {
    if (record == nullptr) return;
    HTStreamStackStatus *status = &record->client_resp_headers;
    status->state = HT_STACK_STATUS_LINE;
    HTList_delete(status->response.headers, record);
    HTList_delete(status->pluginHeaders, record);
    status->response.headers = nullptr;
    status->pluginHeaders = nullptr;
    status->response.statusLine = nullptr;
    status->partialLine = nullptr;
}

// Returns the status code, or -1 when the line is to be treated as HTTP/0.9 content. "HTTP/1.1 404
// Not Found" gives 404, while "<html>" and "HTTP/1.1 abc" give -1. The line must be writable,
// because one case below replaces it.
int HTStreamStack_parseStatus(char *line) {
    if (line == nullptr) return -1;
    if (std::strncmp(line, "POST / HTTP/1.0", 15) == 0) {
        // The replacement takes 18 bytes with its final zero. A line of "POST / HTTP/1.0" plus CR
        // LF takes the same 18, so the caller has to append the line end before it calls.
        std::strcpy(line, "HTTP/1.0 200 OK\r\n");
        return 200;
    }
    const char *space = std::strchr(line, ' ');
    if (std::strncmp(line, "HTTP", 4) != 0 || space == nullptr) {
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Cache....... I got HTTP0 response back - how rude!\n");
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "HTTP/0.9.... response: \"%.64s\".\n", line);
        return -1;
    }
    // Extra blanks before the code are skipped; a line that ends here has no code.
    const char *p = space;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '\r' || *p == '\n') {
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM,
                    "Cache....... never found an HTTP return code: I'll assume it's HTTP/0.9...\n");
        return -1;
    }
    int code = 0;
    // At most nine digits are read, so the largest value is 999999999 and the int cannot overflow.
    for (int digits = 0; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) code = code * 10 + (*p - '0');
    if (code == 0) {
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Cache....... HTTP return code is bogus. Assuming HTTP/0.9.\n");
        return -1;
    }
    return code;
}

// For callers that hand a header block to the sink themselves. After an interim response the
// collected state is reset, so that the final response starts again at its status line.
int HTClientRespHeaders_putHeadersCheckResponse(HTStream *sink, HTResponseStatus *status, HTThdGlobals *record) {
    if (sink == nullptr || sink->isa == nullptr || sink->isa->putHeaders == nullptr || record == nullptr) return 0;
    const int result = sink->isa->putHeaders(sink, status);
    if (result == HT_PUT_HEADERS_INTERIM_CONTINUE || result == HT_PUT_HEADERS_INTERIM_DROP)
        reset_status(&record->client_resp_headers, 1, record);
    return result;
}

// Sends the collected block and moves to the body state, unless the sink reports an interim
// response. In that case the record is reset, and the next bytes are parsed as a new status line.
int HTClientRespHeaders_processSendHeader(HTStream *sink, HTThdGlobals *record) {
    if (record == nullptr) return 0;
    HTStreamStackStatus *status = &record->client_resp_headers;
    // Merging has to come before putHeaders, as the sink gets the response list as it stands at
    // that moment.
    if (!status->noMerge) HTStreamStackStatus_mergeHeaders(record);
    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Sending..... %d headers.\n", status->headerCount);
    int result = 0;
    if (sink != nullptr && sink->isa != nullptr && sink->isa->putHeaders != nullptr)
        result = sink->isa->putHeaders(sink, &status->response);
    if (result == HT_PUT_HEADERS_INTERIM_CONTINUE || result == HT_PUT_HEADERS_INTERIM_DROP) {
        reset_status(status, 1, record);
        return result;
    }
    status->state = HT_STACK_BODY;
    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Stack....... header going on to handle the body.\n");
    return result;
}

// Meant for the end of a response whose headers never reached the body state. It tells the sink to
// discard buffered output and then sends whatever was collected. After an interim response it does
// nothing while the next header block is incomplete.
void HTClientRespHeaders_checkHeaderSanity(HTStream *sink, HTThdGlobals *record) {
    if (record == nullptr) return;
    HTStreamStackStatus *status = &record->client_resp_headers;
    if (status->state == HT_STACK_BODY || status->interimSent) return;
    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Stream...... stack in state %s (%d) on free - yuck!\n",
                state_name(status->state), status->state);
    if (sink != nullptr && sink->isa != nullptr && sink->isa->catchMessage != nullptr)
        sink->isa->catchMessage(sink, HT_STREAM_MSG_PURGE, nullptr);
    HTClientRespHeaders_processSendHeader(sink, record);
}

// Can be called with pieces of any size, since progress is kept in the record between calls. The
// state argument only goes into the trace; the state in the record drives the parser. The
// pass-through returns the sink's result, while the parsing path returns 0 whatever the sink
// answered.
int HTStreamStackWriter(const char *data, int length, HTStream *sink, int state, HTThdGlobals *record) {
    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Stack....... writer: %d bytes coming in; state=%d.\n", length, state);
    const int identity = sink_identity(sink);
    // Passing through is possible only if the sink is the socket writer and the configuration does
    // not ask for parsed output. Without a record there is nowhere to keep parser state.
    if (record == nullptr || (identity == 1 && !parse_output(record))) {
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH, "Oh!         HTSSW's sink is HTWriter - just start shoving!\n");
        // The whole response is body to this stack: the end-of-response check
        // must not send a second, empty header block after it.
        if (record != nullptr) record->client_resp_headers.state = HT_STACK_BODY;
        return sink_write(sink, data, length);
    }
    if (identity == 1)
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH,
                    "Rats........ the user has a logging or postexit plug-in or usr headers defined, parse the output!\n");
    else
        HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH,
                    "Rats........ there's a type-%d stack beneath us; we have real work to do.\n", identity);
    HTStreamStackStatus *status = &record->client_resp_headers;
    const char *p = data;
    // A negative length is treated as an empty write.
    const char *end = data + (length > 0 ? length : 0);
    while (p < end) {
        switch (status->state) {
            case HT_STACK_STATUS_LINE:
            case HT_STACK_HEADERS: {
                const bool status_line = status->state == HT_STACK_STATUS_LINE;
                if (status_line && status->response.headers == nullptr) status->response.headers = HTList_new(record);
                const char *terminator = find_terminator(p, end);
                if (terminator == nullptr) {
                    keep_partial(status, p, end, record);
                    p = end;
                    break;
                }
                const std::string text = take_line(status, p, terminator);
                const char ended = *terminator;
                p = terminator + 1;
                // After a CR, an LF may follow, possibly only in the next write, so a state of its
                // own waits for it. After an LF the next header can start at once.
                const int next = ended == '\r' ? HT_STACK_TWEEN_DECKS : HT_STACK_HEADERS;
                if (!status_line) {
                    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH,
                                "This........ header line ended on a %s; going to state %s.\n",
                                ended == '\r' ? "<CR>" : "<LF>", state_name(next));
                    if (only_line_ends(text)) {
                        if (ended == '\n') {
                            // The loop runs only while bytes are left. Putting the LF back gives
                            // the send state a byte to run on, even if the blank line ends this
                            // buffer, and that state eats it. Otherwise the headers would wait for
                            // the next write, or a leading LF of the body would be lost.
                            --p;
                            HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH, "Ungot....... LF from the LF-only blank line\n");
                        }
                        status->state = HT_STACK_SEND_HEADERS;
                        break;
                    }
                    add_line(status, text + "\r\n", record);
                    if (HTTrace_level(HT_TRACE_stack, HT_TRACE_HIGH)) {
                        char safe[128];
                        tfprintf(stderr, "Added....... header \"%s\".\n", HTTrace_safeHeader(text.c_str(), safe, sizeof safe));
                    }
                    status->state = next;
                    break;
                }
                HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH, "Status...... line ended on a %s; going to state %s.\n",
                            ended == '\r' ? "<CR>" : "<LF>", state_name(next));
                const std::string line = text + "\r\n";
                // HTStreamStack_parseStatus may rewrite the line in place, and statusLine keeps
                // pointing to it after this call, so it needs its own pool copy.
                char *copy = HTMemPool_copy(line.data(), line.size(), record);
                status->statusCode = HTStreamStack_parseStatus(copy);
                // translate_http09 has already set the body state, so the loop goes on with the
                // remaining bytes as content.
                if (status->statusCode == -1) {
                    translate_http09(sink, status, text, ended, record);
                    break;
                }
                status->response.statusLine = copy;
                record->request.response_status_code = status->statusCode;
                HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH, "Parsed...... status line \"%s\".\n", copy);
                status->state = next;
                break;
            }
            // Only one LF is eaten. Any other byte stays and begins the header line, so a lone CR
            // also works as a line end.
            case HT_STACK_TWEEN_DECKS:
                if (*p == '\n') {
                    ++p;
                    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH, "Tween....... decks ate an <LF>\n");
                }
                status->state = HT_STACK_HEADERS;
                break;
            case HT_STACK_SEND_HEADERS: {
                if (*p == '\n') {
                    ++p;
                    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH, "Send........ headers ate an <LF>\n");
                }
                const int result = HTClientRespHeaders_processSendHeader(sink, record);
                // For a dropped interim response the rest of this buffer is thrown away. After
                // HT_PUT_HEADERS_INTERIM_CONTINUE, p stays, and a final response in the same
                // buffer is parsed next.
                if (result == HT_PUT_HEADERS_INTERIM_DROP) p = end;
                break;
            }
            case HT_STACK_BODY:
                // A 304 response has no body, so the bytes are consumed without being sent.
                if (record->request.response_status_code == 304) {
                    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_HIGH, "Send........ do not send body in 304 reply\n");
                } else {
                    sink_write(sink, p, static_cast<int>(end - p));
                }
                p = end;
                break;
            default:
                // No byte is consumed here; the next round sends the same bytes as body.
                status->state = HT_STACK_BODY;
                break;
        }
    }
    return 0;
}

}  // extern "C"
