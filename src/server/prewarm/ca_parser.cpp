// The growable buffer, the parser chain and the HTTP response parser.

#include "ca_parser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ca_config.h"
#include "ca_links.h"
#include "ca_trace.h"
#include "ca_url.h"
#include "library/core/globals.h"
#include "library/text/strings.h"

// One byte more than size is allocated for the closing NUL. If calloc fails, the constructor does
// not report it; addData then answers -1.
CABuffer::CABuffer(int size) : buffer_size_(size), buffer_(static_cast<char *>(std::calloc(size + 1, 1))) {
    CATrace("Buffer...... new a buffer %x.\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
}

CABuffer::~CABuffer() { std::free(buffer_); }

// Takes in as much as fits and returns that count, which may be less than size, so callers must
// offer the rest again after reading some. Pointers from getReadP may be stale afterwards, because
// both growing and compacting move the content.
int CABuffer::addData(const char *data, int size) {
    if (data == nullptr || size <= 0) return 0;
    CATrace("Buffer...... bs %d, cs %d, sz %d.\n", buffer_size_, content_size_, size);
    if (buffer_ == nullptr) return -1;
    if (read_ == nullptr) read_ = write_ = buffer_;
    // Growth adds exactly the incoming size and packs the unread bytes at the front: 4096 with
    // 3000 unread and 2000 arriving becomes 6096 holding 5000. The old size is what is tested
    // against maxBufferSize, so one last growth may pass 65536; after that the buffer keeps its
    // size.
    if (content_size_ + size >= buffer_size_ && buffer_size_ <= maxBufferSize) {
        auto *grown = static_cast<char *>(std::calloc(static_cast<std::size_t>(buffer_size_) + size + 1, 1));
        if (grown == nullptr) return -1;
        std::memcpy(grown, read_, content_size_);
        std::memcpy(grown + content_size_, data, size);
        std::free(buffer_);
        buffer_ = grown;
        buffer_size_ += size;
        read_ = buffer_;
        content_size_ += size;
        write_ = buffer_ + content_size_;
        return size;
    }
    // Reading has left more than half of the space behind, so the unread bytes move to the front.
    // memmove is needed because the two ranges may overlap.
    if (read_ - buffer_ > buffer_size_ / 2) {
        std::memmove(buffer_, read_, content_size_);
        read_ = buffer_;
        write_ = buffer_ + content_size_;
        *write_ = '\0';
    }
    const int room = static_cast<int>(buffer_ + buffer_size_ - write_);
    if (room <= 0) return 0;
    const int taken = size < room ? size : room;
    std::memcpy(write_, data, taken);
    write_ += taken;
    *write_ = '\0';
    content_size_ += taken;
    return taken;
}

// Marks count bytes as read. Reaching or passing the write position empties the buffer and starts
// again at its front, so a count that is too large does not leave read_ beyond the data.
void CABuffer::adjustReadP(int count) {
    if (read_ == nullptr) return;
    read_ += count;
    if (read_ >= write_ || read_ < buffer_) {
        read_ = write_ = buffer_;
        buffer_[0] = '\0';
    }
    adjustContentSize();
}

CAParser::CAParser(CAURL *url) : CAParser(url, lib_gettp()) {}

CAParser::CAParser(CAURL *url, HTThdGlobals *record) : url_(url), record_(record), input_(new CABuffer(4096)) {}

// Deleting a parser deletes its sink, and so the whole chain behind it. addSink therefore takes
// ownership, and a sink must not be deleted elsewhere.
CAParser::~CAParser() {
    delete sink_;
    delete input_;
}

int CAParser::consume(char *data, int size, int *stop, int *close) {
    if (sink_ == nullptr) return size;
    return sink_->consume(data, size, stop, close);
}

void CAParser::addSink(CAParser *parser) {
    delete sink_;
    sink_ = parser;
}

CAParseHTTP::CAParseHTTP(CAURL *url) : CAParseHTTP(url, lib_gettp()) {}

CAParseHTTP::CAParseHTTP(CAURL *url, HTThdGlobals *record) : CAParser(url, record), chunks_(new CABuffer(4096)) {}

CAParseHTTP::~CAParseHTTP() { delete chunks_; }

const char *CAParseHTTP::header(const char *name) const {
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it)
        if (strcasecomp(it->first.c_str(), name) == 0) return it->second.c_str();
    return nullptr;
}

int CAParseHTTP::consume(char *data, int size, int *stop, int *close) {
    int accepted = 0;
    int idle_adds = 0;
    // Adding and parsing alternate, since parsing frees the room the next add needs. Three adds in
    // a row without room end the loop, so a line too long for the buffer gives a short count
    // instead of spinning for ever.
    while (accepted < size && idle_adds < 3) {
        const int added = input_->addData(data + accepted, size - accepted);
        if (added < 0) {
            *stop = *close = 1;
            return accepted;
        }
        idle_adds = added == 0 ? idle_adds + 1 : 0;
        accepted += added;
        runStates(stop, close);
        if (*stop != 0) break;
    }
    if (*stop != 0) accepted = size;  // what follows the end is of no use
    return accepted;
}

// Steps through the states 0 status line, 1 headers, 2 headers complete, 3 body and 4 abandoned or
// finished. The tests are separate ifs, so one call can carry a response that arrived whole from
// the first state to the last; an incomplete line returns and is tried again when more data comes.
void CAParseHTTP::runStates(int *stop, int *close) {
    if (state_ == 0 && !statusLine()) return;
    if (state_ == 1 && !headers()) return;
    if (state_ == 2) headersComplete(close);
    if (state_ == 3) body(stop, close);
    if (state_ == 4) {
        input_->adjustReadP(input_->getContentSize());
        *stop = *close = 1;
    }
}

bool CAParseHTTP::statusLine() {
    const char *text = input_->getReadP();
    const int length = input_->getContentSize();
    const auto *end = static_cast<const char *>(std::memchr(text, '\n', length));
    if (end == nullptr) return false;
    const std::string line(text, end);
    const std::size_t blank = line.find(' ');
    if (line.compare(0, 5, "HTTP/") == 0 && blank != std::string::npos) {
        std::size_t at = blank;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at < line.size() && line[at] >= '0' && line[at] <= '9') {
            status_ = 0;
            // The bound keeps a long run of digits from overflowing int: the value cannot pass
            // 999999.
            while (at < line.size() && line[at] >= '0' && line[at] <= '9' && status_ < 100000)
                status_ = status_ * 10 + (line[at++] - '0');
            input_->adjustReadP(static_cast<int>(end - text) + 1);
            state_ = 1;
            return true;
        }
        CATrace("Parser...... can't cope with totally wierded-out response line.\n");
    } else {
        CATrace("Parser...... can't cope with HTTP/0.x responses.\n");
    }
    // An unreadable status line is given as 500 and true is returned, so that runStates goes
    // straight on to state 4, drops the input and asks for the close.
    status_ = 500;
    state_ = 4;
    return true;
}

bool CAParseHTTP::headers() {
    while (true) {
        const char *text = input_->getReadP();
        const int length = input_->getContentSize();
        const auto *end = static_cast<const char *>(std::memchr(text, '\n', length));
        if (end == nullptr) return false;
        // The line is copied before adjustReadP, which may reset the buffer and overwrite its
        // first byte.
        std::string line(text, end);
        input_->adjustReadP(static_cast<int>(end - text) + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            state_ = 2;
            return true;
        }
        // The colon stays with the name, so "Content-Length: 42" is stored as "Content-Length:"
        // and "42", the form in which header() is asked for it.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::size_t value = blank;
        while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
        headers_.emplace_back(line.substr(0, blank), line.substr(value));
        CATrace("Parser...... found header %s %s.\n", headers_.back().first.c_str(), headers_.back().second.c_str());
    }
}

void CAParseHTTP::headersComplete(int *close) {
    const char *length = header("Content-Length:");
    const char *connection = header("Connection:");
    const char *encoding = header("Transfer-Encoding:");
    if (length != nullptr) {
        content_length_ = std::strtol(length, nullptr, 10);
        if (content_length_ < 0) content_length_ = 0;
        body_ = content_length_ > 0 ? kLength : kNoBody;
        CATrace("Parser...... Content-length:  %ld, Connection:  %s\n", content_length_,
                connection != nullptr ? connection : "(none)");
    } else if (encoding != nullptr && strcasecomp(encoding, "chunked") == 0) {
        CATrace("Parser...... No content-length, will try chunked data.\n");
        body_ = kChunked;
    } else {
        // Neither: the body runs to the close; read as chunks it would lose its links.
        body_ = kToClose;
        *close = 1;
    }
    // A Connection header overrides the choice made above: keep-alive leaves the connection open
    // unless the body runs to the close, and any other value closes it.
    if (connection != nullptr) *close = strcasecomp(connection, "keep-alive") == 0 ? (body_ == kToClose) : 1;

    if (status_ == 302) {
        CATrace("Parser...... return code was 302 (will look for Location:)\n");
        followLocation();
        state_ = 4;
        return;
    }
    if (status_ != 200) {
        CATrace("Parser...... abandoning response with RC=%d.\n", status_);
        state_ = 4;
        return;
    }
    const char *type = header("Content-type:");
    if (type == nullptr) {
        CATrace("Parser...... couldn't find the content-type.\n");
        state_ = 4;
        return;
    }
    std::string media = type;
    // Parameters are cut off: "text/html; charset=utf-8" is compared as "text/html".
    media = media.substr(0, media.find(';'));
    if (media == "text/html") {
        CATrace("Parser...... will parse HTML body.\n");
        addSink(new CAParseHTML(url_, record_));
    } else {
        CATrace("Parser...... doesn't understand Content-type: %s\n", media.c_str());
        // Without mirroring no sink is added. The body is still read to its end and dropped, so a
        // connection that stays open is ready for the next response.
        if (ac.mirroring()) {
            CATrace("So.......... we added a binary parser.\n");
            addSink(new CAParseBinary(url_, record_));
        }
    }
    state_ = 3;
}

void CAParseHTTP::followLocation() {
    const char *location = header("Location:");
    if (location == nullptr) return;
    std::string target = location;
    target = target.substr(0, target.find_first_of("\r\n"));
    CATrace("Found....... location \"%s\".\n", target.c_str());
    switch (CAQueueLimitReached()) {
    case CAQueueLimit::Full:
        CATrace("Ignoring.... location URL \"%s\" (queue full).\n", target.c_str());
        return;
    case CAQueueLimit::MaxUrls:
        CATrace("Ignoring.... location URL \"%s\" (hit max #URLs).\n", target.c_str());
        return;
    case CAQueueLimit::None: break;
    }
    // Offered at the page's own depth, so a redirect does not use up a level.
    CAOfferURL(target.c_str(), url_, false);
}

// The sink gets flags of its own, so it can raise stop or close but cannot clear what the caller
// has already set.
void CAParseHTTP::passToSink(const char *data, int size, int *stop, int *close, int *accepted) {
    int sink_stop = 0, sink_close = 0;
    *accepted = sink_ != nullptr ? sink_->consume(const_cast<char *>(data), size, &sink_stop, &sink_close) : size;
    if (sink_stop != 0) *stop = 1;
    if (sink_close != 0) *close = 1;
}

void CAParseHTTP::body(int *stop, int *close) {
    const int buffered = input_->getContentSize();
    if (body_ == kLength) {
        const long wanted = content_length_ - received_;
        // No more than the announced length is handed on: with 1000 announced, 900 received and
        // 300 buffered, the sink gets 100.
        const int size = buffered < wanted ? buffered : static_cast<int>(wanted);
        CATrace("HTTP........ parser sending %u bytes to its sink, (%ld/%ld) .\n", static_cast<unsigned>(size),
                received_, content_length_);
        int accepted = 0;
        if (size > 0) passToSink(input_->getReadP(), size, stop, close, &accepted);
        received_ += accepted;
        input_->adjustReadP(size);
        CATrace("HTTP........ the sink eat %d bytes, %ld bytes more wanted.\n", accepted,
                content_length_ - received_);
        if (received_ >= content_length_) *stop = 1;
        return;
    }
    if (body_ == kNoBody) {
        state_ = 4;
        input_->adjustReadP(buffered);
        *stop = *close = 1;
        return;
    }
    if (body_ == kToClose) {
        int accepted = 0;
        if (buffered > 0) passToSink(input_->getReadP(), buffered, stop, close, &accepted);
        input_->adjustReadP(buffered);
        *close = 1;
        return;
    }
    CATrace("HTTP........ unchunking %d bytes data into the buffer.\n", buffered);
    unchunk(stop, close);
}

void CAParseHTTP::flushChunks() {
    const int content = chunks_->getContentSize();
    if (content <= 0) return;
    int stop = 0, close = 0, accepted = 0;
    passToSink(chunks_->getReadP(), content, &stop, &close, &accepted);
    chunks_->adjustReadP(content);
}

// Can resume at any byte: chunk_state_, the digits and chunk_remaining_ survive between calls, so
// a chunk may be split over several reads. States 3 to 5 read the size line, 6 the data, 8 and 9
// the line end after it, and 10 to 14 the trailer lines.
void CAParseHTTP::unchunk(int *stop, int *close) {
    const char *p = input_->getReadP();
    const char *end = p + input_->getContentSize();
    const auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    while (p < end && *stop == 0) {
        const char c = *p;
        switch (chunk_state_) {
        case 3:
            if (is_hex(c) && digit_count_ < 32) {
                size_digits_[digit_count_++] = c;
                ++p;
                if (digit_count_ == 32) CATrace("HTTP........ the hexstring is too long!\n");
                break;
            }
            size_digits_[digit_count_] = '\0';
            chunk_size_ = 0;
            // The digits "1a3" give 1, 26, then 419. The loop leaves as soon as the value passes
            // maxChunkedSize, so a long row of digits cannot overflow the long.
            for (int i = 0; i < digit_count_ && chunk_size_ <= maxChunkedSize; ++i) {
                const char d = size_digits_[i];
                chunk_size_ = chunk_size_ * 16 + (d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
            }
            digit_count_ = 0;
            if (chunk_size_ > maxChunkedSize) {
                CATrace("HTTP........ the Chunk size is too big, drop!\n");
                *stop = *close = 1;
                break;
            }
            CATrace("HTTP........ get chunk size = %ld.\n", chunk_size_);
            chunk_state_ = 4;  // this byte belongs to the size line
            break;
        case 4:
            if (c == '\r') chunk_state_ = 5;
            ++p;
            break;
        case 5:
            if (c == '\n') {
                chunk_state_ = chunk_size_ == 0 ? 10 : 6;
                chunk_remaining_ = chunk_size_;
            }
            ++p;
            break;
        case 6: {
            const long available = end - p;
            const int size = static_cast<int>(available < chunk_remaining_ ? available : chunk_remaining_);
            const int added = chunks_->addData(p, size);
            if (added < 0) {
                *stop = *close = 1;
                break;
            }
            // size is at least 1 here, so 0 can only mean that chunks_ is full. p has not moved,
            // and after the flush the same bytes are offered again.
            if (added == 0) {
                flushChunks();
                break;
            }
            p += added;
            chunk_remaining_ -= added;
            if (chunk_remaining_ == 0) chunk_state_ = 8;
            break;
        }
        case 8:
            if (c == '\r') chunk_state_ = 9;
            ++p;
            break;
        case 9:
            if (c == '\n') chunk_state_ = 3;
            ++p;
            break;
        case 10:
            // An empty line ends the trailer; any other line is skipped by states 13 and 14, which
            // come back here.
            chunk_state_ = c == '\r' ? 11 : 13;
            ++p;
            break;
        case 11:
            ++p;
            if (c == '\n') {
                // The data still gathered in chunks_ goes out now, as nothing later would flush it
                // for this body.
                flushChunks();
                *stop = 1;
                chunk_state_ = 3;
            } else {
                chunk_state_ = 13;
            }
            break;
        case 13:
            if (c == '\r') chunk_state_ = 14;
            ++p;
            break;
        case 14:
            if (c == '\n') chunk_state_ = 10;
            ++p;
            break;
        default: chunk_state_ = 3; break;
        }
    }
    // Only chunks_ was filled in the loop, so the read position of input_ is still where p began,
    // and the difference is what was used up.
    input_->adjustReadP(static_cast<int>(p - input_->getReadP()));
}
