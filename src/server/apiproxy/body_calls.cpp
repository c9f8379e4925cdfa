// Reading the request body (HTREAD, decoding chunks itself and keeping a
// copy for the forwarded request) and writing the response (HTWRITE,
// htopen, htclose).

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "transmogrifier.h"

using namespace vorvane;

namespace {

// Feeds a plug-in the request body piece by piece and passes its output to a stream. HTREAD checks
// the step, takes whole chunks through read_chunked or counted bytes up to remaining_body, and
// appends what it delivered to the request's stored copy through store. Chunk progress is kept in
// HTAPIdata, so a later call can resume at a chunk whose size line is already read. HTWRITE picks
// its stream by step; in step 9 it needs htopen to have run, and htclose ends that sequence, with
// the transmogrifier's state recording how far it has come.
constexpr long kLargeGrowth = 20971520;
constexpr long kLargeStep = 10485760;

// Clears pointer, length and capacity together, so a later store starts over with realloc on a
// null pointer.
void empty_stored(HTAPIRequest *request) {
    std::free(request->stored_body);
    request->stored_body = nullptr;
    request->stored_length = 0;
    request->stored_capacity = 0;
}

// Appends n bytes (framed as a chunk when chunked, with the last chunk at
// the end); false when the store failed or went over the limit (emptied).
bool store(HTAPIRequest *request, const char *data, long n, bool chunked, bool last) {
    char size_line[24] = "";
    long framing = 0;
    // Framing counts the size line and the CRLF after the data. For n = 100 the line is "64" plus
    // CRLF, so 4 + 2 = 6 bytes; the last chunk adds 5 more.
    if (chunked && n > 0) framing += std::snprintf(size_line, sizeof size_line, "%lx\r\n", static_cast<unsigned long>(n)) + 2;
    if (chunked && last) framing += 5;
    const long needed = request->stored_length + n + framing;
    if (needed >= request->stored_capacity) {
        const long current = request->stored_capacity;
        // Below kLargeGrowth the buffer roughly doubles, from there on it grows by kLargeStep, and
        // a piece at least as large as the whole buffer sets the growth itself. A first store of
        // 100 plain bytes has current 0 and delta 1, raised to 101, so the capacity becomes 101.
        long delta = current < kLargeGrowth ? current + 1 : kLargeStep;
        if (n >= current) delta = n + 1;
        delta += framing;
        const long capacity = current + delta;
        TraceModule(kRequestModule, "Stored...... rellocate space from %ldB with delta %ldB\n", current, delta);
        auto *grown = static_cast<char *>(std::realloc(request->stored_body, static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            TraceModule(kRequestModule, "Stored...... out of memory when allocate ProxyBuffer for %ld size.\n", capacity);
            // A failed realloc leaves the old block allocated, so it has to be released here.
            empty_stored(request);
            return false;
        }
        request->stored_body = grown;
        request->stored_capacity = capacity;
    }
    // Computed only after the realloc, which may have moved the block.
    char *at = request->stored_body + request->stored_length;
    if (chunked && n > 0) {
        const size_t line = std::strlen(size_line);
        std::memcpy(at, size_line, line);
        at += line;
    }
    if (n > 0) std::memcpy(at, data, static_cast<size_t>(n)), at += n;
    if (chunked && n > 0) std::memcpy(at, "\r\n", 2), at += 2;
    if (chunked && last) std::memcpy(at, "0\r\n\r\n", 5), at += 5;
    request->stored_length = at - request->stored_body;
    TraceModule(kRequestModule, "Stored...... request body %ld bytes\n", request->stored_length);
    // The limit counts the framing too, and 0 means no limit. The check follows the copy, so going
    // over it drops everything stored so far, not just this piece.
    if (request->body_limit != 0 && request->stored_length > request->body_limit) {
        TraceModule(kRequestModule, "Stored...... request body %ld bytes exceed the limit %ld, return failed.\n",
                    request->stored_length, request->body_limit);
        empty_stored(request);
        return false;
    }
    return true;
}

// The chunk-size field with every byte that is no hex text shown as "x".
void dump_field(const char *field) {
    // Reads 35 bytes whatever the text length, so the caller's field must be that large. NULs are
    // kept, which ends the traced text where the field's text ends.
    char shown[35];
    for (int i = 0; i < 35; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        shown[i] = (c < '0' && c != 0 && c != '\r' && c != '\n') || c > 127 ? 'x' : static_cast<char>(c);
    }
    shown[34] = '\0';
    Trace("plug-in..... HTTPD_read() dumping chunk size buffer %s.\n", shown);
}

// Skips to the next line feed; false at the end of input.
bool skip_to_lf(void *input, const char *what) {
    for (;;) {
        const long c = Slot<long>(127, input);
        if (c < 0) return false;
        if (c == '\n') return true;
        if (HTTrace_level(kPluginModule, 66) && TraceOn())
            Trace("plug-in..... HTTPD_read() skipped (hex) char %ld looking for LF terminating %s.\n", c, what);
    }
}

void protocol_error(const char *field) {
    Trace("plug-in..... HTTPD_read() protocol error, chunk size not terminated with CRLF.\n");
    dump_field(field);
}

// Fills the buffer with as many whole chunks as fit, without their framing. Returns 0 when the
// next chunk has to wait for another call, 8 after the zero-size chunk, 6 when not even the first
// chunk fits (*length then holds its size), and 9 for bad framing or input that ends early.
long read_chunked(HTAPIRequest *request, HTAPIdata *data, char *buffer, unsigned long *length) {
    void *input = Protocol(request)->client_input;
    const unsigned long size = *length;
    unsigned long sum = 0;
    Trace("plug-in .... HTTPD_read() reading chunked data.\n");
    for (;;) {
        // State 0 means a size line comes next; state 1 means it has been read and chunk_left
        // bytes of data are due. A call entered in state 1 must not look for a size line, or it
        // would parse body data as one.
        if (data->chunk_state == 0) {
            data->chunk_left = 0;
            char field[35] = {};
            int count = 0;
            long c = 0;
            for (;;) {
                c = Slot<long>(127, input);
                if (c < 0) return protocol_error(field), 9;
                // A carriage return does not end the field; it is stored, and strtoull stops at
                // it. From "1a;x=y" the field gets "1a", which is 26, and the extension is skipped
                // below.
                if (c == '\n' || c == ' ' || c == ';') break;
                // Stopping at 34 characters keeps the 35th byte NUL, which strtoull needs as its
                // end.
                if (count == 34) return protocol_error(field), 9;
                field[count++] = static_cast<char>(c);
            }
            if ((c == ' ' || c == ';') && !skip_to_lf(input, "extension")) return protocol_error(field), 9;
            const char *digit = field;
            while (*digit == ' ' || *digit == '\t') ++digit;
            // A size line without a hex digit is no chunk size at all.
            if (!std::isxdigit(static_cast<unsigned char>(*digit))) {
                Trace("plug-in..... HTTPD_read() protocol violation, not a valid chunk size.\n");
                dump_field(field);
                return 9;
            }
            errno = 0;
            char *end = nullptr;
            const unsigned long long value = std::strtoull(digit, &end, 16);
            // Sizes above 32 bits are refused even where unsigned long could hold them.
            if (errno == ERANGE || value > 0xFFFFFFFFull) {
                TraceModule(kHttpModule, "plug-in..... HTTPD_read() chunk size overflow error.\n");
                dump_field(field);
                return 9;
            }
            if (value != 0) {
                Trace("plug-in..... HTTPD_read() chunk size=%llu.\n", value);
                data->chunk_left = static_cast<unsigned long>(value);
                data->chunk_state = 1;
            } else {
                Trace("plug-in..... HTTPD_read() chunk size=%d, message done!!.\n", 0);
                // Takes the one line after the zero size line, which is blank when no trailer
                // fields follow. The result is not checked, so input ending here still completes
                // the body.
                skip_to_lf(input, "message");
                *length = sum;
                return 8;
            }
        }
        const unsigned long left = data->chunk_left;
        // A chunk is taken only if it is smaller than the free room, so sum stays below size and
        // the subtraction cannot wrap. With size 100, a 60-byte chunk is copied; a following
        // 40-byte chunk meets 40 >= 40, so the call returns 60 bytes and leaves state 1 and
        // chunk_left 40 for the next call.
        if (left >= size - sum) {
            Trace("plug-in..... HTTPD_read() not enough room in buffer for %lu size chunk.\n", left);
            if (sum > 0) {
                *length = sum;
                return 0;
            }
            *length = left;
            return 6;
        }
        while (data->chunk_left > 0) {
            long wanted = static_cast<long>(data->chunk_left);
            // The call-back gets the wanted count by address and may lower it, hence the loop
            // until chunk_left reaches 0.
            const char *bytes = Slot<const char *>(45, input, &wanted);
            // Input that ends inside chunk data ends the call as a protocol error.
            if (bytes == nullptr || wanted <= 0) return 9;
            std::memcpy(buffer + sum, bytes, static_cast<size_t>(wanted));
            sum += static_cast<unsigned long>(wanted);
            data->chunk_left -= static_cast<unsigned long>(wanted);
            Trace("plug-in..... HTTPD_read() %ld bytes copied to buffer.\n", wanted);
        }
        // Consumes the CRLF behind the chunk data. Only then may the state return to 0, since the
        // next byte now begins a size line.
        if (!skip_to_lf(input, "chunk")) return 9;
        data->chunk_state = 0;
    }
}

}  // namespace

extern "C" {

// Result 0 means more body may follow, 8 that it has ended, 3 a missing or empty buffer, 4 a step
// in which reading is not allowed, and 9 a framing or store failure. Except for a null rc, the
// outcome is reported through *rc alone.
void HTREAD(void *handle, char *buffer, unsigned long *length, long *rc) {
    Trace("plug-in..... HTTPD_read() called \n");
    if (rc == nullptr) return;
    if (buffer == nullptr || length == nullptr || *length == 0) {
        *rc = 3;
        Trace("plug-in..... HTTPD_read() return code %ld\n", *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_read() args..... buffer= 0x%lx ; buffer size= %lu\n", reinterpret_cast<unsigned long>(buffer), *length);
    const long step = Step(request);
    HTAPIProtocol *protocol = Protocol(request);
    HTAPIdata *data = ApiData(request);
    if (step != 1 && step != 5 && step != 6 && step != 7 && step != 8) {
        *rc = 4;
    } else if (protocol == nullptr || data == nullptr) {
        *length = 0;
        *rc = 8;
    } else {
        // Runs before transfer_encoding and remaining_body are looked at, so changes it makes to
        // them already count for this read.
        if (request->pre_body == 1) Slot<void>(94, static_cast<void *>(protocol), static_cast<void *>(request));
        const bool chunked = protocol->transfer_encoding != nullptr &&
                             Slot<long>(14, static_cast<const char *>(protocol->transfer_encoding), "chunked", 7L) == 0;
        if (chunked) {
            const unsigned long asked = *length;
            *rc = read_chunked(request, data, buffer, length);
            if (*rc == 9) *length = asked;
            if (*rc == 0 || *rc == 8) {
                // The chunks gathered by one call are stored as a single chunk: pieces of 3 and 4
                // bytes become one of 7. Clearing transfer_encoding after the last one sends
                // further calls to the counted branch, so they do not read past the body's end.
                if (!store(request, buffer, static_cast<long>(*length), true, *rc == 8)) *length = 0, *rc = 9;
                else if (*rc == 8) protocol->transfer_encoding = nullptr;
            }
        } else if (request->remaining_body <= 0) {
            *length = 0;
            *rc = 8;
        } else if (*length >= static_cast<unsigned long>(INT_MAX)) {
            *rc = -1;
        } else {
            // With 100 bytes remaining and a 64-byte buffer, a full first read returns 64 with
            // code 0 and leaves 36; the next returns 36 with code 8.
            long wanted = std::min(static_cast<long>(*length), request->remaining_body);
            const char *bytes = Slot<const char *>(45, protocol->client_input, &wanted);
            if (bytes == nullptr || wanted <= 0) {
                *length = 0;
                *rc = 8;
            } else {
                std::memcpy(buffer, bytes, static_cast<size_t>(wanted));
                request->remaining_body -= wanted;
                *length = static_cast<unsigned long>(wanted);
                *rc = request->remaining_body > 0 ? 0 : 8;
                if (!store(request, buffer, wanted, false, false)) *length = 0, *rc = 9;
            }
        }
    }
    Trace("plug-in..... HTTPD_read() return code %ld\n", *rc);
}

// Code 11 answers a request whose flag bit 1 is set, as forward does once it has fetched another
// URL. Code 4 means the step or the transmogrifier's state does not allow writing, and 1 that
// there is no stream or no request data.
void HTWRITE(void *handle, const char *data, unsigned long *length, long *rc) {
    Trace("plug-in..... HTTPD_write() called \n");
    if (rc == nullptr) return;
    if (data == nullptr || length == nullptr || *length == 0) {
        *rc = 3;
        Trace("plug-in..... HTTPD_write() return code %ld\n", *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_write() args..... value size= %lu\n", *length);
    HTAPIdata *api = ApiData(request);
    const long step = Step(request);
    HTStream *stream = nullptr;
    *rc = 0;
    if (api == nullptr) {
        *rc = 1;
    } else if ((api->flags & 1) != 0) {
        *rc = 11;
    } else if (HTAPI_CONDITIONAL_STATUS(api) == 412 && api->output_stream == nullptr) {
        *rc = 9;
    } else if (step == 1 || step == 5 || step == 6 || step == 7 || step == 11) {
        stream = api->output_stream;
        HTAPIProtocol *protocol = Protocol(request);
        if (stream == nullptr) {
            // A user variable named NPH bypasses the stream slot 43 would supply for the response
            // format, and the protocol's default stream is used. That stream also serves when slot
            // 43 returns none.
            long nph_length = 0;
            const bool nph = api->user_variables != nullptr &&
                             Slot<const void *>(32, static_cast<void *>(api->user_variables), "NPH", &nph_length) != nullptr;
            if (!nph) stream = Slot<HTStream *>(43, request->response_format, static_cast<void *>(protocol), static_cast<void *>(request));
            if (stream == nullptr && protocol != nullptr) stream = protocol->default_stream;
            // Remembered so that later writes, including those in step 8, which never creates a
            // stream, continue on the same one.
            api->output_stream = stream;
        }
        if (stream == nullptr) *rc = 1;
    } else if (step == 8) {
        stream = api->output_stream;
        if (stream == nullptr) *rc = 1;
    } else if (step == 9) {
        HTTransmogrifierStream *running = api->transmogrifier;
        if (running == nullptr) {
            *rc = 4;
            Trace("plug-in..... no tr data available, returning %ld\n", *rc);
        } else if (running->state == 2 || running->state == 3) {
            // Both 2 (headers passed on) and 3 (data written) accept writes, so any number of them
            // may follow htopen.
            running->state = 3;
            stream = running->target;
            api->output_stream = stream;
        } else {
            *rc = 4;
            Trace("plug-in..... unable to write, returning %ld\n", *rc);
        }
    } else {
        *rc = 4;
    }
    if (*rc == 0) StreamWrite(stream, data, static_cast<long>(*length));
    Trace("plug-in..... HTTPD_write() return code %ld\n", *rc);
}

// Passes the response headers to the transmogrifier's target, once: only state 0 in step 9 is
// accepted.
void htopen(void *handle, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    HTAPIRequest *request = Resolve(handle);
    HTAPIdata *api = ApiData(request);
    HTTransmogrifierStream *running = api != nullptr ? api->transmogrifier : nullptr;
    if (Step(request) != 9 || running == nullptr || running->state != 0) {
        *rc = 4;
    } else {
        Trace("plug-in..... HTTPD_open calling %s.\n", running->target->isa->name);
        // State 1 covers the time inside putHeaders; an HTWRITE or second htopen made from there
        // gets 4.
        running->state = 1;
        running->target->isa->putHeaders(running->target, static_cast<HTResponseStatus *>(request->response_headers));
        running->state = 2;
    }
    Trace("plug-in..... HTTPD_open() return code %ld\n", *rc);
}

// Needs an earlier htopen, since state 0 is refused with 4, but no write has to have happened.
void htclose(void *handle, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    HTAPIRequest *request = Resolve(handle);
    HTAPIdata *api = ApiData(request);
    HTTransmogrifierStream *running = api != nullptr ? api->transmogrifier : nullptr;
    if (Step(request) != 9 || running == nullptr || running->state == 0 || running->state == 6) {
        *rc = 4;
    } else {
        Trace("plug-in..... HTTPD_close calling next guy.\n");
        running->state = 5;
        running->target->isa->free(running->target);
        // From here htopen, HTWRITE in step 9 and htclose all refuse, which keeps the target from
        // being used or freed again through them.
        running->state = 6;
    }
    Trace("plug-in..... HTTPD_close() return code %ld\n", *rc);
}

}  // extern "C"
