// Copy loops into stream stacks and the read time-out hooks.

#include <errno.h>

#include <cstring>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/http/response_end.h"
#include "library/net/socket.h"
#include "library/nls/catalog.h"
#include "library/session/input_socket.h"
#include "library/stream/copy_loops.h"
#include "library/stream/presentation.h"
#include "library/stream/response_status.h"
#include "library/threads/thread_pool.h"
#include "library/trace/trace.h"

namespace {

// Shared by all threads of the process; a null hook means that no time-out handling is done.
HTTimeoutHook read_on = nullptr;
HTTimeoutHook read_off = nullptr;
HTTimeoutHook client_read_on = nullptr;
HTTimeoutHook client_read_off = nullptr;

constexpr int kProxyCatalogue = 4;

// A negative return from the stream's own method takes precedence over the status it stored. A
// stack that is missing or has no status method gives 0, which the copy loops treat as working
// output.
int stack_status(HTStream *stack) {
    int status = 0;
    if (stack == nullptr || stack->isa == nullptr || stack->isa->status == nullptr) return 0;
    const int result = stack->isa->status(stack, &status);
    return result < 0 ? result : status;
}

// The answer stays 0 when the stack cannot be asked or leaves the message unanswered, so buffers
// are wiped only on an explicit 1.
int no_store(HTStream *stack) {
    int answer = 0;
    if (stack != nullptr && stack->isa != nullptr && stack->isa->catchMessage != nullptr)
        stack->isa->catchMessage(stack, HT_STREAM_MSG_NO_STORE_QUERY, &answer);
    return answer;
}

// One block from the origin, between the read time-out hooks; the count, 0
// at the end, negative on error.
int read_block(HTInputSocket *input, const char **block, HTThdGlobals *record) {
    // The hooks enclose the blocking read alone, and the second one runs before either return, so
    // no time-out stays armed while the block is written out.
    HTReadTimeout_on(record);
    int size = 0;
    *block = HTInputSocket_getBlock(input, &size);
    HTReadTimeout_off(record);
    if (*block != nullptr) return size;
    // A null block stands for both the end of data and an error; only the last read count tells
    // them apart.
    return input->last_read_count < 0 ? -1 : 0;
}

int read_errno(HTInputSocket *input) { return input->socket != nullptr ? input->socket->error : 0; }

// An unknown length (0 or less) gives 0 per cent and avoids the division, so such a transfer stays
// below any positive threshold.
double percent_done(long count, long total) {
    return total > 0 && count > 0 ? static_cast<double>(count) / static_cast<double>(total) * 100.0 : 0.0;
}

int keep_percentage(HTThdGlobals *record) {
    return record->config != nullptr ? record->config->cache_keep_percentage : 75;
}

int keep_limit_kb(HTThdGlobals *record) {
    return record->config != nullptr ? record->config->cache_keep_limit_kb : 4000;
}

bool caching_kind(HTThdGlobals *record) {
    return record->request.request_kind == 2 || record->request.request_kind == 3;
}

// On a kept-alive origin connection the answer ends at its length or last
// chunk: the loop must stop there instead of waiting for a close that never
// comes. Bytes past the end are not the client's; the connection that sent
// them is not reused.
int track_response_end(const char *block, int n, HTThdGlobals *record) {
    auto *end = static_cast<HTResponseEnd *>(record->request.response_end);
    if (end == nullptr) return n;
    // The tracker returns how many bytes of the block belong to this answer. If 900 of 1000 do,
    // 900 are returned for writing, the other 100 are dropped and the origin connection is marked
    // for closing.
    const int used = static_cast<int>(HTResponseEnd_feed(end, block, static_cast<size_t>(n)));
    if (end->status != 0) record->request.response_status_code = end->status;
    if (HTResponseEnd_malformed(end)) {
        record->request.close_origin = 1;
        // Once the framing cannot be followed, the tracker is detached: this block and all later
        // ones pass through whole, and the copy then runs until the origin closes.
        record->request.response_end = nullptr;
        return n;
    }
    if (used < n) record->request.close_origin = 1;
    if (HTResponseEnd_complete(end)) {
        // This is what ends proxy_copy: its loop tests the flag before the next read, which might
        // otherwise wait on an idle connection.
        record->request.origin_readable = 0;
        if (!HTResponseEnd_reusable(end)) record->request.close_origin = 1;
    }
    return used;
}

// Proxy100 differs from Proxy in three ways: it stops at status 100, it does not call
// HTApplication_Enter and HTApplication_Leave around the read, and it uses its own trace texts.
enum class Loop { Proxy, Proxy100 };

// The two tables below are filled by position, so their texts must keep this order. Each text is a
// format that must fit the arguments proxy_copy passes with it.
struct ProxyTraces {
    const char *no_more;
    const char *percent;
    const char *continuing;
    const char *broken;
    const char *summary;
    const char *working;
    const char *read_error;
    const char *wiping;
};

const ProxyTraces kProxyTraces = {
    "HTProxyCopy no more to read\n",
    "HTProxyCopy. output is %f per cent done\n",
    "HTProxyCopy. output is broken but continuing to read for cache file\n",
    "HTProxyCopy. output is broken! Aborting!\n",
    "HTProxyCopy. %s - CL %d , count %d\n",
    "HTProxyCopy. output working (%d bytes).\n",
    "HTProxyCopy. Read error, read returns %d with errno=%d\n",
    "Wiping...... buffers in HTProxyCopy.\n",
};

const ProxyTraces kProxy100Traces = {
    "HTProxyCopy100 no more to read\n",
    "HTProxyCopy100. output is %f per cent done\n",
    "HTProxyCopy100. output is broken but continuing to read for cache file\n",
    "HTProxyCopy100. output is broken! Aborting!\n",
    "HTProxyCopy100. %s - CL %d , count %d\n",
    "HTProxyCopy100. output working (%d bytes).\n",
    "HTProxyCopy100. Read error, read returns %d with errno=%d\n",
    "Wiping...... buffers in HTProxyCopy100.\n",
};

// Copies blocks until the answer ends, reading fails or the output breaks. Returns the bytes
// written to the stack, or -1 when broken output ended the copy.
int proxy_copy(HTInputSocket *input, HTStream *stack, HTThdGlobals *record, Loop loop) {
    const ProxyTraces &traces = loop == Loop::Proxy ? kProxyTraces : kProxy100Traces;
    void *application = record->request.application;
    int count = 0;
    bool cache_only = false;
    int result = 0;
    for (;;) {
        // Tested at the top of each round because the status can become known while the previous
        // block is being handled.
        if (loop == Loop::Proxy100 && record->request.response_status_code == 100) {
            HT_TRACE(HT_TRACE_proxy, "HTProxyCopy100 get 100 response.\n");
            break;
        }
        if (!record->request.origin_readable) {
            HT_TRACE(HT_TRACE_proxy, traces.no_more);
            break;
        }
        if (loop == Loop::Proxy) HTApplication_Enter(static_cast<HTApplication *>(application), record);
        const char *block = nullptr;
        const int n = read_block(input, &block, record);
        if (loop == Loop::Proxy) HTApplication_Leave(static_cast<HTApplication *>(application), record);
        if (n < 0) {
            const int error = read_errno(input);
            HT_TRACE(HT_TRACE_proxy, traces.read_error, n, error);
            if (error == ECONNRESET) HTLog_errorReflector("Connection reset by origin server\n", record);
            break;
        }
        if (n == 0) break;
        // The block is cut to this answer before it is written and counted, so bytes after the end
        // reach neither the client nor the count.
        const int used = track_response_end(block, n, record);
        HTStreamStackWriter(block, used, stack, 0, record);
        count += used;
        // The output is known to be broken, so asking for its status again would abort the copy
        // that goes on for the cache file.
        if (cache_only) continue;
        const int status = stack_status(stack);
        if (status >= 0) {
            HT_TRACE(HT_TRACE_proxy, traces.working, status);
            continue;
        }
        const double percent = percent_done(count, record->request.response_content_length);
        HT_TRACE(HT_TRACE_proxy, traces.percent, percent);
        // Finishing the cache file is worth it only when enough has arrived. At a threshold of 75
        // and a length of 4000, a break at 3000 bytes gives exactly 75 and reading goes on, while
        // 2999 gives 74.975 and aborts. The count already includes the current block.
        if (record->request.cache_write && percent >= keep_percentage(record)) {
            HT_TRACE(HT_TRACE_proxy, traces.continuing);
            cache_only = true;
            continue;
        }
        HT_TRACE(HT_TRACE_proxy, traces.broken);
        HT_TRACE(HT_TRACE_proxy, traces.summary, record->request.cache_write ? "Caching" : "Not Caching",
                 record->request.response_content_length, count);
        // Stopping here can leave part of the answer unread on the origin connection, where a
        // later request would take it for its own.
        record->request.close_origin = 1;
        result = -1;
        break;
    }
    // The result is still 0 after a read error as well, so bytes that arrived before the error are
    // reported as a normal count.
    if (result == 0) result = count;
    if (result > 0) {
        // Runs only when something was copied; an empty or aborted copy skips both this check and
        // the wiping.
        HTClientRespHeaders_checkHeaderSanity(stack, record);
        if (no_store(stack) == 1) {
            HT_TRACE(HT_TRACE_proxy, traces.wiping);
            HTInputSocket_wipe(input);
        }
    }
    return result;
}

// The pattern comes from the message catalogue, so a translated text must keep its two string
// places. The output is cut to the 512-byte buffer, and the caller returns what HTLoadError gives
// for status 501.
int conversion_failure(HTAtom *format, HTRequest *request, HTThdGlobals *record) {
    const char *pattern = nlsGetString(kProxyCatalogue, 1, 804, "Sorry, can't convert from %s to %s.");
    char text[512];
    std::snprintf(text, sizeof text, pattern, HTAtom_getName(format) != nullptr ? HTAtom_getName(format) : "",
                  request->output_format != nullptr ? HTAtom_getName(request->output_format) : "");
    HT_TRACE_AT(HT_TRACE_format, HT_TRACE_LOW, "HTFormat..... %s\n", text);
    request->error_code = HT_ERROR_CANNOT_CONVERT;
    HTErrorInfo_set(record, HTStringToErrnum("noformat"));
    return HTLoadError(request, 501, text, record);
}

// Accepts a null stack and streams without a free method, so callers can use it on every path.
void free_stack(HTStream *stack) {
    if (stack != nullptr && stack->isa != nullptr && stack->isa->free != nullptr) stack->isa->free(stack);
}

}  // namespace

extern "C" {

// Installing null switches a hook off again, because each caller below tests for null first.
void setReadTimeoutOn(HTTimeoutHook hook) { read_on = hook; }
void setReadTimeoutOff(HTTimeoutHook hook) { read_off = hook; }
void setClientReadTimeoutOn(HTTimeoutHook hook) { client_read_on = hook; }
void setClientReadTimeoutOff(HTTimeoutHook hook) { client_read_off = hook; }
void HTReadTimeout_on(HTThdGlobals *record) {
    if (read_on != nullptr) read_on(record);
}
void HTReadTimeout_off(HTThdGlobals *record) {
    if (read_off != nullptr) read_off(record);
}
void HTClientReadTimeout_on(HTThdGlobals *record) {
    if (client_read_on != nullptr) client_read_on(record);
}
void HTClientReadTimeout_off(HTThdGlobals *record) {
    if (client_read_off != nullptr) client_read_off(record);
}

// Returns the byte count, or a negative value that tells how far the output got: -1 when the stack
// reported written bytes at least once before the failure, -2 when it never did. Null arguments
// also give -1.
int HTCopy(HTInputSocket *input, HTStream *stack, HTThdGlobals *record) {
    if (input == nullptr || record == nullptr) return -1;
    void *application = record->request.application;
    long count = 0;
    bool cache_only = false;
    bool worked = false;
    int result = 0;
    for (;;) {
        HTApplication_Enter(static_cast<HTApplication *>(application), record);
        const char *block = nullptr;
        const int n = read_block(input, &block, record);
        HTApplication_Leave(static_cast<HTApplication *>(application), record);
        if (n < 0) {
            HT_TRACE(HT_TRACE_content, "HTCopy...... Read error, read returns %d with errno=%d\n", n, read_errno(input));
            result = -2;
            break;
        }
        if (n == 0) break;
        HTStreamStackWriter(block, n, stack, 0, record);
        if (!cache_only) {
            const int status = stack_status(stack);
            if (status >= 0) {
                HT_TRACE(HT_TRACE_content, "HTCopy...... output working (%d bytes).\n", status);
                // A status of 0 means working but nothing reported as sent yet, so only a positive
                // one counts as output that worked.
                if (status > 0) worked = true;
            } else {
                // The count does not yet include the block just written. In a transfer of 4000
                // bytes read in blocks of 1000, a break on the third block is judged at 2000
                // bytes, or 50 per cent.
                const double percent = percent_done(count, record->request.transfer_size);
                HT_TRACE(HT_TRACE_content, "HTCopy...... output is %f per cent done\n", percent);
                // The size is compared in whole kilobytes, rounded down. With a limit of 4000, a
                // file of 4097023 bytes still passes and one of 4097024 counts as 4001 and does
                // not.
                if (caching_kind(record) && record->request.transfer_size / 1024 <= keep_limit_kb(record) &&
                    percent >= keep_percentage(record)) {
                    HT_TRACE(HT_TRACE_content, "HTCopy...... output is broken but continuing to read for cache file\n");
                    cache_only = true;
                } else {
                    HT_TRACE(HT_TRACE_content, "HTCopy...... output is broken! Aborting!\n");
                    HT_TRACE(HT_TRACE_content, "HTCopy...... %s - CL %d , count %d\n",
                             caching_kind(record) ? "Caching" : "Not Caching", record->request.response_content_length,
                             static_cast<int>(count));
                    result = -2;
                    break;
                }
            }
        }
        count += n;
    }
    // The question is put after failures too, so data that must not be stored is wiped from the
    // input buffer however the loop ended.
    if (no_store(stack) == 1) {
        HT_TRACE(HT_TRACE_content, "Wiping...... buffers in HTCopy.\n");
        HTInputSocket_wipe(input);
    }
    if (result == -2) return worked ? -1 : -2;
    return static_cast<int>(count);
}

int HTProxyCopy(HTInputSocket *input, HTStream *stack, HTThdGlobals *record) {
    if (input == nullptr || record == nullptr) return -1;
    return proxy_copy(input, stack, record, Loop::Proxy);
}

// The request argument is not used. The copy ends early when the status is 100, and the bytes
// copied up to then are returned.
int HTProxyCopy100Response(HTRequest *, HTInputSocket *input, HTStream *stack, HTThdGlobals *record) {
    if (input == nullptr || record == nullptr) return -1;
    return proxy_copy(input, stack, record, Loop::Proxy100);
}

// A read error is traced but still returns the bytes copied before it; only a null file gives -1.
int HTFileCopy(void *, FILE *file, HTStream *stack, HTThdGlobals *record) {
    if (file == nullptr) return -1;
    char buffer[4096];
    int total = 0;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        if (n > 0) {
            HTStreamStackWriter(buffer, static_cast<int>(n), stack, 0, record);
            total += static_cast<int>(n);
        }
        // A short read means the end or an error. A file of exactly 8192 bytes takes a third read,
        // which returns 0 and writes nothing.
        if (n < sizeof buffer) {
            if (std::ferror(file))
                HT_TRACE(HT_TRACE_content, "HTFormat.... Read error, read returns %d with errno=%d\n", -1, errno);
            break;
        }
    }
    if (no_store(stack) == 1) {
        HT_TRACE(HT_TRACE_content, "Wiping...... buffers in HTFileCopy.\n");
        std::memset(buffer, 0, sizeof buffer);
    }
    return total;
}

// Builds the stack, runs the copy and frees the stack whether or not the copy worked. An empty
// input still counts as loaded; only the negative results of HTCopy are passed on.
int HTParseSocket(HTAtom *format, HTInputSocket *input, HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr) return -1;
    HTStream *stack = HTStreamStack(format, request, record);
    if (stack == nullptr) return conversion_failure(format, request, record);
    const int result = HTCopy(input, stack, record);
    free_stack(stack);
    return result < 0 ? result : HT_LOADED;
}

// Unlike HTParseSocket, this leaves the stack alive in the request's output stream. It is released
// separately, through HTFreeFtpStream or HTAbortFtpStream.
int HTParseFtpSocket(HTAtom *format, HTInputSocket *input, HTRequest *request, time_t file_date,
                     HTThdGlobals *record) {
    if (request == nullptr || record == nullptr) return -1;
    // A size of 0 means that it is not known, and the content length is then left as it was.
    if (record->request.transfer_size != 0) {
        record->request.response_content_length = record->request.transfer_size;
        HT_TRACE(HT_TRACE_format, "HTFormat.... FTP file size is %d\n", record->request.transfer_size);
    }
    HTStream *stack = HTStreamStack(format, request, record);
    if (stack == nullptr) return conversion_failure(format, request, record);
    request->output_stream = stack;
    // The date has to reach the stack before the first block is copied, while header information
    // can still be affected. A date of 0 sends no message.
    if (file_date != 0 && stack->isa != nullptr && stack->isa->catchMessage != nullptr) {
        time_t date = file_date;
        stack->isa->catchMessage(stack, HT_STREAM_MSG_LAST_MODIFIED, &date);
    }
    // An FTP file is body from its first byte: even when the output is
    // parsed, no byte of it may be read as a response's status or headers.
    record->client_resp_headers.state = HT_STACK_BODY;
    const int result = HTCopy(input, stack, record);
    // A transfer of no bytes returns 0 here rather than HT_LOADED, so the caller can tell an empty
    // one from a loaded one.
    return result > 0 ? HT_LOADED : result;
}

int HTParseFile(HTAtom *format, FILE *file, HTRequest *request, const char *, HTThdGlobals *record) {
    if (request == nullptr) return -1;
    HTStream *stack = HTStreamStack(format, request, record);
    if (stack == nullptr) return conversion_failure(format, request, record);
    // A null file is noticed only here, as -1, after the stack has been built; the stack is still
    // freed below.
    const int result = HTFileCopy(nullptr, file, stack, record);
    free_stack(stack);
    return result < 0 ? result : HT_LOADED;
}

void HTFreeFtpStream(HTStream *stack) {
    HT_TRACE(HT_TRACE_ftp, "FTP......... freeing FTP stream stack\n");
    free_stack(stack);
}

// Calls the stream's abort method and not its free method, so whether the stream still exists
// afterwards is up to that method.
void HTAbortFtpStream(HTStream *stack) {
    HT_TRACE(HT_TRACE_ftp, "FTP......... aborting FTP stream stack\n");
    if (stack != nullptr && stack->isa != nullptr && stack->isa->abort != nullptr) stack->isa->abort(stack);
}

}  // extern "C"
