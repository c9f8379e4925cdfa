// The readers of the buffered input socket: characters, blocks and protocol
// lines (optionally unfolded and cut at a length limit) out of a 1024-byte
// buffer refilled with one read at a time.

#include <sys/time.h>

#include <cstring>

#include "library/core/globals.h"
#include "library/core/thread_record.h"
#include "library/memory/mem_pool.h"
#include "library/net/socket.h"
#include "library/session/input_socket.h"
#include "library/trace/trace.h"

namespace {

// Serves bytes from the span between read_position and end_of_data, and calls refill when that
// span is empty. refill goes through level35read and level3read to HTSocket_read and starts the
// buffer over, so pointers from the block readers hold only until the next read. The line readers
// share read_a_line, which copies pieces into a LineCollector, so their lines live in the pool and
// outlast the buffer. Character, block and line readers check the owner's aborted flag before they
// read. An asynchronous read has two steps: level3AsyncRead, then level3AsyncReadDone with the
// count.
bool aborted(const HTInputSocket *input) {
    return input->owner != nullptr && input->owner->request.aborted != 0;
}

int buffered(const HTInputSocket *input) { return static_cast<int>(input->end_of_data - input->read_position); }

// Refills the buffer from its start; the count read (0 or less: empty).
int refill(HTInputSocket *input, HTThdGlobals *record) {
    // Callers come here only with nothing left unread, because the new data overwrite the buffer
    // from its first byte.
    input->read_position = input->buffer;
    const int count = level35read(input, HT_INPUT_BUFFER_SIZE, record);
    if (count > 0) {
        // A read of the full HT_INPUT_BUFFER_SIZE puts the NUL one place after the data, so the
        // array has to be a byte longer than the read size.
        input->end_of_data = input->buffer + count;
        *input->end_of_data = '\0';
        return count;
    }
    // Both pointers meet at the start of the buffer, so buffered() gives 0 and the next reader
    // tries the socket again.
    input->end_of_data = input->read_position;
    *input->end_of_data = '\0';
    if (count < 0)
        HT_TRACE(HT_TRACE_tcp, "level35read. gave rc=%d and errno=%d\n", count,
                 input->socket != nullptr ? input->socket->error : 0);
    return count;
}

void note_first_byte(HTThdGlobals *record) {
    if (record == nullptr || !record->session_state.want_first_byte_time) return;
    gettimeofday(&record->session_state.first_byte_time, nullptr);
    // Clearing the request keeps later refills from moving the recorded time.
    record->session_state.want_first_byte_time = 0;
}

// The line being collected: short pieces share one growing pool buffer,
// longer ones are joined as pool strings.
class LineCollector {
public:
    explicit LineCollector(HTThdGlobals *record) : record_(record) {}
    void append(const char *bytes, size_t length) {
        // An empty piece is let through while there is no text yet: it gives the collector an
        // empty string, so that a blank line differs from no line.
        if (length == 0 && text_ != nullptr) return;
        // Small pieces go to a buffer with spare room. A piece of 400 bytes or more that does not
        // fit gets a string of the exact size: 100 bytes collected and 900 added allocate 1001.
        if (length < 400 || length <= room_ - size_) {
            ensure(size_ + length + 1);
            std::memcpy(text_ + size_, bytes, length);
            size_ += length;
            text_[size_] = '\0';
            return;
        }
        char *joined = static_cast<char *>(HTMemPoolAlloc(size_ + length + 1, record_));
        if (size_ > 0) std::memcpy(joined, text_, size_);
        std::memcpy(joined + size_, bytes, length);
        size_ += length;
        joined[size_] = '\0';
        text_ = joined;
        room_ = size_ + 1;
    }
    void drop_last() {
        if (size_ > 0) text_[--size_] = '\0';
    }
    size_t size() const { return size_; }
    bool empty() const { return text_ == nullptr; }
    char last() const { return size_ > 0 ? text_[size_ - 1] : '\0'; }
    char *text() {
        if (text_ == nullptr) append("", 0);
        return text_;
    }

private:
    void ensure(size_t needed) {
        if (text_ != nullptr && needed <= room_) return;
        // Room grows in steps of 512 and includes the NUL: 300 bytes need 301 and get 512, and 300
        // more need 601 and get 1024. The outgrown buffer stays in the pool until the request
        // ends.
        size_t room = room_;
        while (room < needed) room += 512;
        char *grown = static_cast<char *>(HTMemPoolAlloc(room, record_));
        if (size_ > 0) std::memcpy(grown, text_, size_);
        text_ = grown;
        room_ = room;
    }
    HTThdGlobals *record_;
    char *text_ = nullptr;
    size_t size_ = 0;
    size_t room_ = 0;
};

// Collects buffered pieces until a line feed, a NUL, the limit or the end of the input finishes
// the line. A limit of 1 or less means none. The result has no line end and belongs to the pool.
char *read_a_line(HTInputSocket *input, int limit, bool unfold, HTThdGlobals *record) {
    if (input == nullptr || aborted(input)) return nullptr;
    LineCollector line(record != nullptr ? record : input->owner);
    bool completed = false;  // a physical line ended (unfolding mode)
    for (;;) {
        if (buffered(input) <= 0) {
            // Text collected before the input ended is still returned; null means that there was
            // nothing at all.
            if (refill(input, record) <= 0) return line.empty() && !completed ? nullptr : line.text();
            note_first_byte(record);
        }
        if (completed) {
            // Only the first byte of the next line tells whether this one goes on, so unfolding
            // may need another refill here. The space or tab is kept: "a: b" followed by " c"
            // gives "a: b c".
            const char next = *input->read_position;
            if (next != ' ' && next != '\t') return line.text();
            completed = false;
        }
        if (*input->read_position == '\0') {
            input->end_of_data = input->read_position;
            return line.text();
        }
        char *start = input->read_position;
        const size_t available = static_cast<size_t>(buffered(input));
        char *feed = static_cast<char *>(std::memchr(start, '\n', available));
        // The search stops at the line feed, so a NUL in a later line does not affect this one. An
        // earlier NUL becomes the end of the buffered data.
        char *nul = static_cast<char *>(std::memchr(start, '\0', feed != nullptr ? feed - start : available));
        if (nul != nullptr) {
            input->end_of_data = nul;
            feed = nullptr;
        }
        const size_t rest = static_cast<size_t>(buffered(input));
        if (limit > 1 && line.size() + rest >= static_cast<size_t>(limit - 1)) {
            // What the limit still allows: with limit 10 and 6 bytes collected, n is 4. It is 0
            // for a line that kept carriage returns have already brought to the limit or past it.
            const size_t n = static_cast<size_t>(limit) > line.size() ? limit - line.size() : 0;
            const bool far = feed == nullptr || static_cast<size_t>(feed - start) > n;
            const char at_n = n < rest ? start[n] : '\0';
            // A carriage return at the cut is not cut off when it begins the line's
            // end: only carriage returns up to the line feed, or up to the end of the
            // buffered data, and the line passing the limit by two bytes at most. Any
            // other carriage return there is cut off like other bytes, so no run of
            // them takes the line past its limit.
            const size_t end = feed != nullptr ? static_cast<size_t>(feed - start) : rest;
            // With limit 10, ten letters, CR and LF give n = 10 and end = 11. As 11 is within 12
            // and only the CR lies between, the line is not cut, and its CR is removed below.
            bool returns_only = at_n == '\r' && line.size() + end <= static_cast<size_t>(limit) + 2;
            for (size_t at = n; returns_only && at < end; ++at) returns_only = start[at] == '\r';
            // When n is greater than rest, the buffer ends before the limit does, and the decision
            // waits for more data.
            if (far && n <= rest && at_n != '\n' && !returns_only) {
                line.append(start, n);
                // The bytes after the cut stay buffered, and the next call returns them as a line
                // of their own.
                input->read_position += n;
                HT_TRACE(HT_TRACE_tcp, "line size limit(%u + %u > %u) reached.\n",
                         static_cast<unsigned>(line.size() - n), static_cast<unsigned>(n), static_cast<unsigned>(limit));
                return line.text();
            }
        }
        if (feed != nullptr) {
            size_t length = static_cast<size_t>(feed - start);
            bool drop_collected_cr = false;
            // If a refill fell between CR and LF, the CR is already in the collector and has to be
            // taken back from there.
            if (length > 0 && start[length - 1] == '\r') --length;
            else if (length == 0 && line.last() == '\r') drop_collected_cr = true;
            if (drop_collected_cr) line.drop_last();
            const bool empty_line = line.size() == 0 && length == 0;
            line.append(start, length);
            input->read_position = feed + 1;
            // A blank line is returned at once even when unfolding, since looking for a
            // continuation could block on a peer that has nothing more to send.
            if (!unfold || empty_line) return line.text();
            completed = true;
            continue;
        }
        line.append(start, rest);
        input->read_position = input->end_of_data;
    }
}

// Hands out a piece of the buffer itself, not a copy, with no NUL after it when it was shortened.
// size carries the most wanted on entry (0 or less: no bound) and the count on return, 0 on
// failure.
char *take_block(HTInputSocket *input, int *size, bool waiting_only) {
    const int wanted = size != nullptr ? *size : 0;
    if (size != nullptr) *size = 0;
    if (input == nullptr || aborted(input)) return nullptr;
    if (buffered(input) <= 0) {
        // A read that would block then counts as 0 bytes, so the caller gets null instead of
        // waiting. Blocking mode is switched on afterwards whatever the mode was before.
        if (waiting_only) HTSocket_setBlocking(input->socket, 0);
        const int count = refill(input, input->owner);
        if (waiting_only) HTSocket_setBlocking(input->socket, 1);
        if (count <= 0) return nullptr;
    }
    int count = buffered(input);
    // With 100 bytes buffered and 30 wanted, 30 are handed out and 70 stay for the next reader.
    if (wanted > 0 && wanted < count) count = wanted;
    char *block = input->read_position;
    input->read_position += count;
    if (size != nullptr) *size = count;
    return block;
}

}  // namespace

extern "C" {

HTInputSocket *HTInputSocket_new(HTSocket *socket, HTThdGlobals *record) {
    auto *input = static_cast<HTInputSocket *>(HTMemPool_calloc(1, sizeof(HTInputSocket), record));
    input->read_position = input->buffer;
    input->end_of_data = input->buffer;
    input->socket = socket;
    input->heap = 0;
    input->owner = record;
    return input;
}

// Drops unread bytes and the counts of the old connection, but keeps owner and heap as they were.
void HTInputSocket_reset(HTInputSocket *input, HTSocket *socket) {
    if (input == nullptr) return;
    input->read_position = input->buffer;
    input->end_of_data = input->buffer;
    input->buffer[0] = '\0';
    input->socket = socket;
    input->last_read_count = 0;
    input->bytes_read = 0;
}

void HTInputSocket_wipe(HTInputSocket *input) {
    if (input != nullptr) std::memset(input->buffer, 0, HT_INPUT_BUFFER_SIZE);
}

int HTInputSocket_getCharacter(HTInputSocket *input) {
    if (input == nullptr) return -1;
    for (;;) {
        if (aborted(input)) return -1;
        if (buffered(input) <= 0 && refill(input, input->owner) <= 0) return -1;
        // Going through unsigned char keeps the byte 0xFF as 255, apart from the -1 that reports
        // the end, an error or an abort.
        const unsigned char byte = static_cast<unsigned char>(*input->read_position++);
        if (byte != '\r') return byte;
    }
}

char *HTInputSocket_getBlock(HTInputSocket *input, int *size) { return take_block(input, size, false); }

char *HTInputSocket_purgeBuf(HTInputSocket *input, int *size) { return take_block(input, size, true); }

char *HTInputSocket_getLine(HTInputSocket *input, HTThdGlobals *record) {
    return read_a_line(input, 0, false, record);
}

char *HTInputSocket_getLineEx(HTInputSocket *input, int limit, HTThdGlobals *record) {
    return read_a_line(input, limit, false, record);
}

char *HTInputSocket_getUnfoldedLine(HTInputSocket *input, HTThdGlobals *record) {
    return read_a_line(input, 0, true, record);
}

char *HTInputSocket_getUnfoldedLineEx(HTInputSocket *input, int limit, HTThdGlobals *record) {
    return read_a_line(input, limit, true, record);
}

// Lines are pool strings, so there is nothing to release one by one.
void HTInputSocket_freeLine(char *) {}

// Shows the unread bytes without consuming them; the caller reports what it used through
// HTInputSocket_moveInputPointer, which must not be given more than the length found here.
char *HTInputSocket_getInputPointer(HTInputSocket *input, int *length) {
    if (input == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (length != nullptr) *length = buffered(input);
    return input->read_position;
}

void HTInputSocket_moveInputPointer(HTInputSocket *input, int count) {
    if (input == nullptr) return;
    input->read_position += count;
    input->bytes_read += count;
}

long HTInputSocket_getBytesRead(HTInputSocket *input) { return input != nullptr ? input->bytes_read : 0; }

int level3read(HTInputSocket *input, int size, HTThdGlobals *record) {
    // A size out of range becomes the full buffer size, so no read can run past it.
    if (size <= 0 || size > HT_INPUT_BUFFER_SIZE) size = HT_INPUT_BUFFER_SIZE;
    const int count = HTSocket_read(input->socket, input->buffer, size, record);
    if (count > 0) input->bytes_read += count;
    return count;
}

// Adds last_read_count to what level3read does; neither of them moves end_of_data, which is left
// to refill.
int level35read(HTInputSocket *input, int size, HTThdGlobals *record) {
    const int count = level3read(input, size, record);
    input->last_read_count = count;
    return count;
}

// Leaves end_of_data alone: the new bytes can be read only after level3AsyncReadDone has been told
// the count.
int level3AsyncRead(HTInputSocket *input, int size, HTThdGlobals *record) {
    input->read_position = input->buffer;
    if (size <= 0 || size > HT_INPUT_BUFFER_SIZE) size = HT_INPUT_BUFFER_SIZE;
    return HTSocket_read(input->socket, input->buffer, size, record);
}

void level3AsyncReadDone(HTInputSocket *input, int count) {
    if (input == nullptr) return;
    if (count > 0) {
        input->end_of_data = input->buffer + count;
        *input->end_of_data = '\0';
        input->bytes_read += count;
        if (GlobalPerformanceCounters != nullptr)
            __atomic_add_fetch(&GlobalPerformanceCounters[HT_COUNTER_BYTES_READ], count, __ATOMIC_RELAXED);
    }
    input->last_read_count = count;
}

}  // extern "C"
