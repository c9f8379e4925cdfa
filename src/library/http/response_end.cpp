// Finding the end of an origin's answer: the framing rules of HTTP/1.1
// (RFC 9112 section 6.3) over the bytes as they arrive.

#include "library/http/response_end.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Follows an origin's answer byte by byte to tell where it ends and whether the connection can
// serve another request. After HTResponseEnd_init, HTResponseEnd_feed takes the data in order and
// in pieces of any size, as all progress is kept in the HTResponseEnd. Line states gather text in
// end->line and line_done hands it to the parser for that state, while body states just count
// remaining down. kDone and kMalformed are final until the next init, and the query functions
// merely read the state.
enum State {
    kStatusLine,
    kHeaders,
    kBody,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailers,
    kUntilClose,
    kDone,
    kMalformed,
};

// The colon must follow the name directly, so "Content-Length-X: 5" is not taken for
// Content-Length. Case is ignored.
bool header_is(const char *line, const char *name) {
    const size_t length = std::strlen(name);
    return strncasecmp(line, name, length) == 0 && line[length] == ':';
}

const char *value_of(const char *line) {
    const char *colon = std::strchr(line, ':');
    const char *value = colon != nullptr ? colon + 1 : line;
    while (*value == ' ' || *value == '\t') ++value;
    return value;
}

// Finds a whole word, ignoring case: "chunked" is found in "gzip, chunked" but not in "xchunked"
// or "chunkedx".
bool contains_token(const char *value, const char *token) {
    const size_t length = std::strlen(token);
    for (const char *p = value; *p != '\0'; ++p) {
        if (strncasecmp(p, token, length) != 0) continue;
        const bool starts = p == value || *(p - 1) == ' ' || *(p - 1) == ',' || *(p - 1) == '\t';
        const char after = p[length];
        if (starts && (after == '\0' || after == ',' || after == ' ' || after == '\t' || after == ';')) return true;
    }
    return false;
}

void status_line(HTResponseEnd *end) {
    const char *line = end->line;
    if (std::strncmp(line, "HTTP/", 5) != 0) {
        end->state = kMalformed;
        return;
    }
    // Versions other than 1.0 and 0.x count as 1.1, which makes the connection persistent by
    // default in HTResponseEnd_reusable.
    end->http11 = std::strncmp(line, "HTTP/1.0", 8) != 0 && std::strncmp(line, "HTTP/0", 6) != 0;
    const char *space = std::strchr(line, ' ');
    // "HTTP/1.1 200 OK" gives 200. A line without a space gives 0, which the range check refuses.
    end->status = space != nullptr ? std::atoi(space + 1) : 0;
    if (end->status < 100 || end->status > 999) {
        end->state = kMalformed;
        return;
    }
    // Cleared for each status line, so that fields of an interim answer do not carry over to the
    // final one.
    end->close = 0;
    end->keep_alive = 0;
    end->chunked = 0;
    end->have_length = 0;
    end->remaining = 0;
    end->state = kHeaders;
}

void header_line(HTResponseEnd *end) {
    const char *line = end->line;
    if (header_is(line, "Content-Length")) {
        char *stop = nullptr;
        const long long length = std::strtoll(value_of(line), &stop, 10);
        // A negative number or a value without digits leaves the end of the body unknown, so the
        // answer is given up.
        if (length < 0 || stop == value_of(line)) {
            end->state = kMalformed;
            return;
        }
        // Kept apart from remaining because a length of 0 is valid and differs from having no
        // length.
        end->have_length = 1;
        end->remaining = length;
    } else if (header_is(line, "Transfer-Encoding")) {
        end->chunked = contains_token(value_of(line), "chunked");
    } else if (header_is(line, "Connection") || header_is(line, "Proxy-Connection")) {
        // These flags are set and not cleared here, so several Connection fields add up.
        if (contains_token(value_of(line), "close")) end->close = 1;
        if (contains_token(value_of(line), "keep-alive")) end->keep_alive = 1;
    }
}

bool without_body(const HTResponseEnd *end) {
    return end->head_request || end->status == 204 || end->status == 304 ||
           (end->status >= 100 && end->status < 200);
}

void headers_done(HTResponseEnd *end) {
    if (end->status >= 100 && end->status < 200 && end->status != 101) {
        end->state = kStatusLine;  // an interim answer: the final one follows
        return;
    }
    // After 101 the connection speaks another protocol, so its end cannot be found by HTTP
    // framing.
    if (end->status == 101) {
        end->state = kUntilClose;
        return;
    }
    // The order matters. An answer to HEAD with "Content-Length: 500" is complete here, without
    // waiting for 500 bytes, and chunked framing outranks a length.
    if (without_body(end)) end->state = kDone;
    else if (end->chunked) end->state = kChunkSize;
    else if (end->have_length) end->state = end->remaining == 0 ? kDone : kBody;
    else end->state = kUntilClose;
}

void chunk_size_line(HTResponseEnd *end) {
    const char *p = end->line;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) {
        end->state = kMalformed;
        return;
    }
    long long size = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        // Tested before the multiplication: at most 2^56 times 16 plus 15 is reached, which fits a
        // signed 64-bit value.
        if (size > (1LL << 56)) {
            end->state = kMalformed;
            return;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
        size = size * 16 + digit;
    }
    end->remaining = size;
    // A chunk of size 0 has no data and leads to the trailers; "1a" gives 26 bytes to count.
    end->state = size == 0 ? kTrailers : kChunkData;
}

// A complete line (without its CR LF) in the state that reads lines.
void line_done(HTResponseEnd *end) {
    // An overlong header or trailer line is tolerated with its beginning kept, but a cut status or
    // chunk size line cannot be relied on.
    if (end->line_overflow && end->state != kHeaders && end->state != kTrailers) {
        end->state = kMalformed;
        return;
    }
    switch (end->state) {
        case kStatusLine:
            if (end->line_length == 0) return;  // tolerated blank lines before an answer
            status_line(end);
            return;
        case kHeaders:
            if (end->line_length == 0) headers_done(end);
            else header_line(end);
            return;
        case kChunkSize: chunk_size_line(end); return;
        case kChunkDataEnd:
            // Nothing but the line end may stand between a chunk's data and the next size line.
            end->state = end->line_length == 0 ? kChunkSize : kMalformed;
            return;
        case kTrailers:
            if (end->line_length == 0) end->state = kDone;
            return;
        default: return;
    }
}

bool reads_lines(int state) {
    return state == kStatusLine || state == kHeaders || state == kChunkSize || state == kChunkDataEnd ||
           state == kTrailers;
}

}  // namespace

extern "C" {

// Must run before the first feed. The caller says whether the request was HEAD, as the answer
// itself does not show it.
void HTResponseEnd_init(HTResponseEnd *end, int head_request) {
    std::memset(end, 0, sizeof *end);
    end->state = kStatusLine;
    end->head_request = head_request;
}

// Returns how many of the bytes were taken. A result below length means the answer ended, or
// proved malformed, inside this piece, and the rest was not looked at.
size_t HTResponseEnd_feed(HTResponseEnd *end, const char *data, size_t length) {
    size_t used = 0;
    while (used < length) {
        if (end->state == kDone || end->state == kMalformed) return used;
        if (end->state == kUntilClose) return length;
        if (end->state == kBody || end->state == kChunkData) {
            // With 10 bytes remaining and 4 at hand, 4 are taken and 6 stay for the next call.
            // remaining is above 0 on entry, since zero lengths go to other states.
            const size_t take = static_cast<size_t>(end->remaining) < length - used ? static_cast<size_t>(end->remaining)
                                                                                    : length - used;
            used += take;
            end->remaining -= static_cast<long long>(take);
            if (end->remaining == 0) end->state = end->state == kBody ? kDone : kChunkDataEnd;
            continue;
        }
        if (!reads_lines(end->state)) return used;
        const char c = data[used++];
        if (c == '\n') {
            // The CR is dropped from the stored line, so it is found even when CR and LF arrive in
            // different calls.
            if (end->line_length > 0 && end->line[end->line_length - 1] == '\r') --end->line_length;
            end->line[end->line_length] = '\0';
            line_done(end);
            end->line_length = 0;
            end->line_overflow = 0;
            continue;
        }
        // One place stays free for the terminator written at the LF; further characters are
        // dropped and noted.
        if (end->line_length < HT_RESPONSE_END_LINE - 1) end->line[end->line_length++] = c;
        else end->line_overflow = 1;
    }
    return used;
}

int HTResponseEnd_complete(const HTResponseEnd *end) { return end->state == kDone; }

// An answer that runs until close does not reach kDone and so is not reusable. Otherwise "close"
// decides first, then HTTP/1.1 or an explicit keep-alive.
int HTResponseEnd_reusable(const HTResponseEnd *end) {
    if (end->state != kDone || end->close) return 0;
    return end->http11 || end->keep_alive;
}

int HTResponseEnd_untilClose(const HTResponseEnd *end) { return end->state == kUntilClose; }
int HTResponseEnd_malformed(const HTResponseEnd *end) { return end->state == kMalformed; }

}  // extern "C"
