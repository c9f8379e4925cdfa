// The buffered input socket's readers over a socket pair: lines split at
// every position, unfolding, the length limit, characters and blocks.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/core/thread_record.h"
#include "library/net/socket.h"
#include "library/session/input_socket.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// A socket pair that keeps message boundaries: each piece the far end sends
// (at most 1024 bytes, the reader's buffer) arrives in a read of its own.
class Feed {
public:
    // The library's socket takes one end of the pair and the reader sits on top of it. The test
    // keeps the other end for sending.
    explicit Feed(HTThdGlobals *record) : record_(record) {
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair_);
        socket_ = HTSocketQueue_get();
        socket_->socket = pair_[0];
        input_ = HTInputSocket_new(socket_, record);
    }
    // The far end may already be closed by Close, which marks it with -1. The reading end is
    // closed through the library's socket, which was given it in the constructor.
    ~Feed() {
        if (pair_[1] >= 0) ::close(pair_[1]);
        HTSOCKET_CLOSE(socket_, record_);
    }
    // Pieces are kept to the reader's buffer size because a packet socket throws away whatever
    // part of a message does not fit the read. Tests send before they read on the same thread, so
    // the data has to fit in the socket's own buffer.
    void Send(const std::string &bytes) {
        for (size_t at = 0; at < bytes.size(); at += HT_INPUT_BUFFER_SIZE) {
            const size_t size = std::min<size_t>(HT_INPUT_BUFFER_SIZE, bytes.size() - at);
            ASSERT_EQ(::send(pair_[1], bytes.data() + at, size, 0), static_cast<ssize_t>(size));
        }
    }
    void Close() {
        ::close(pair_[1]);
        pair_[1] = -1;
    }
    HTInputSocket *input() { return input_; }

private:
    HTThdGlobals *record_;
    int pair_[2] = {-1, -1};
    HTSocket *socket_;
    HTInputSocket *input_;
};

enum class Mode { Plain, Unfolded };

// Every line the reader gives until it gives null.
std::vector<std::string> lines_of(const std::vector<std::string> &pieces, Mode mode, int limit, HTThdGlobals *record) {
    Feed feed(record);
    // Empty pieces are skipped, since a packet of zero bytes would look to the reader like the end
    // of the connection.
    for (const std::string &piece : pieces)
        if (!piece.empty()) feed.Send(piece);
    // Closed before the first read, so that the reader meets an end of file after the last piece.
    // Otherwise the loop below would wait for ever and never see null.
    feed.Close();
    std::vector<std::string> lines;
    for (;;) {
        char *line = mode == Mode::Unfolded ? HTInputSocket_getUnfoldedLineEx(feed.input(), limit, record)
                                            : HTInputSocket_getLineEx(feed.input(), limit, record);
        if (line == nullptr) break;
        lines.emplace_back(line);
    }
    return lines;
}

// Sends the same bytes cut in two at every possible position, including inside a CR LF pair and
// just before a folded line. Unfolding drops the line end but keeps the blank or tab, so "A: b"
// and " c" give "A: b c". A CR with no LF after it stays in the line, and the unterminated "body"
// is still given as the last one.
TEST(InputSocket, LinesAreTheSameWhereverTheDataIsSplit) {
    ThreadRecord thread;
    const std::string data = "GET / HTTP/1.1\r\nA: b\r\n c\r\nB:\tx\n\td\r\nCR\rinside\r\n\r\nbody";
    const struct {
        Mode mode;
        std::vector<std::string> want;
    } cases[] = {
        {Mode::Plain, {"GET / HTTP/1.1", "A: b", " c", "B:\tx", "\td", "CR\rinside", "", "body"}},
        {Mode::Unfolded, {"GET / HTTP/1.1", "A: b c", "B:\tx\td", "CR\rinside", "", "body"}},
    };
    for (const auto &c : cases) {
        for (size_t split = 0; split <= data.size(); ++split) {
            SCOPED_TRACE((c.mode == Mode::Plain ? "plain, split " : "unfolded, split ") + std::to_string(split));
            std::vector<std::string> pieces = {data.substr(0, split), data.substr(split)};
            EXPECT_EQ(lines_of(pieces, c.mode, 0, thread.get()), c.want);
            thread.NextRequest();
        }
    }
}

// A long line is handed out in pieces and nothing is lost. The second cut falls exactly on the
// line's own CR LF, which must not add an empty line before "next".
TEST(InputSocket, LengthLimitCutsLongLines) {
    ThreadRecord thread;
    const std::string long_line(2000, 'x');
    const auto lines = lines_of({long_line + "\r\nnext\r\n"}, Mode::Plain, 1000, thread.get());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(1000, 'x'));
    EXPECT_EQ(lines[1], std::string(1000, 'x'));
    EXPECT_EQ(lines[2], "next");
}

// A CR at the cut is unclear until the next byte is known: it may begin the line's end or be text.
// In the last row it is text, so it opens the next piece: the CR with nine letters, then ten, then
// one make up the twenty sent.
TEST(InputSocket, CarriageReturnsAtTheCutTakeALineTwoBytesPastTheLimitAtMost) {
    ThreadRecord thread;
    const std::string ten(10, 'a');
    const std::string many_returns(500, '\r');
    const struct {
        const char *name;
        std::vector<std::string> pieces;
        std::vector<std::string> want;
    } cases[] = {
        {"the line's own end at the limit", {ten + "\r\nnext\r\n"}, {ten, "next"}},
        {"its CR ends one read, the LF begins the next", {ten + "\r", "\nnext\r\n"}, {ten, "next"}},
        {"a CR kept before the line's end", {ten + "\r\r\nnext\r\n"}, {ten + "\r", "next"}},
        {"a CR before more text is cut off", {ten + "\rbbbbbbbbbbbbbbbbbbbb\r\n"}, {ten, "\rbbbbbbbbb", "bbbbbbbbbb", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_of(c.pieces, Mode::Plain, 10, thread.get()), c.want);
        thread.NextRequest();
    }
    // Runs of carriage returns, in one read and in reads of their own.
    for (const auto &pieces : {std::vector<std::string>{ten + many_returns + "tail\r\n"},
                               std::vector<std::string>{ten, "\r", "\r", "\r", "\r", "\r", "tail\r\n"}}) {
        for (const Mode mode : {Mode::Plain, Mode::Unfolded}) {
            // Only the bound is checked here: with a limit of 10, no line may exceed 12 bytes
            // however many returns arrive, so a run of 500 cannot make a line grow.
            for (const std::string &line : lines_of(pieces, mode, 10, thread.get()))
                EXPECT_LE(line.size(), 12u) << "a line of " << line.size() << " bytes";
            thread.NextRequest();
        }
    }
}

TEST(InputSocket, CarriageReturnAtTheEndOfOneReadAndLineFeedAtTheNext) {
    ThreadRecord thread;
    // 1023 bytes of line and its CR fill the first 1024-byte read exactly.
    const std::string head(1023, 'y');
    // The LF that opens the second read belongs to the line already given and must not produce an
    // empty one. A limit of 0 lets the 1023 bytes through uncut.
    EXPECT_EQ(lines_of({head + "\r", "\nz\r\n"}, Mode::Plain, 0, thread.get()),
              (std::vector<std::string>{head, "z"}));
}

TEST(InputSocket, PartialLineAtCloseThenNull) {
    ThreadRecord thread;
    EXPECT_EQ(lines_of({"partial"}, Mode::Plain, 0, thread.get()), std::vector<std::string>{"partial"});
}

// The steps build on each other, as each reader goes on where the one before stopped in the same
// buffer. The character reader passes over the CR, so "a\r\n" gives 'a' and then the line feed.
TEST(InputSocket, CharactersBlocksAndPurge) {
    ThreadRecord thread;
    Feed feed(thread.get());
    int size = 0;
    EXPECT_EQ(HTInputSocket_purgeBuf(feed.input(), &size), nullptr) << "nothing waiting: no block, no wait";
    EXPECT_EQ(size, 0);
    feed.Send("a\r\n");
    EXPECT_EQ(HTInputSocket_getCharacter(feed.input()), 'a');
    EXPECT_EQ(HTInputSocket_getCharacter(feed.input()), '\n');
    feed.Send("0123456789");
    // The size is an upper bound going in and the real length coming out. Taking 4 of the 10
    // digits leaves the 6 that are found waiting below.
    size = 4;
    char *block = HTInputSocket_getBlock(feed.input(), &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::string(block, 4), "0123");
    int waiting = 0;
    HTInputSocket_getInputPointer(feed.input(), &waiting);
    EXPECT_EQ(waiting, 6);
    // Passes over "45" without reading it, so the next block, asked for with size 0 to get
    // everything waiting, is "6789".
    HTInputSocket_moveInputPointer(feed.input(), 2);
    size = 0;
    block = HTInputSocket_getBlock(feed.input(), &size);
    EXPECT_EQ(std::string(block, size), "6789");
    // The sum is the 3 bytes of the first packet, the 10 digits and the 2 that the pointer was
    // moved by.
    EXPECT_EQ(HTInputSocket_getBytesRead(feed.input()), 3 + 10 + 2);
    feed.Close();
    EXPECT_EQ(HTInputSocket_getCharacter(feed.input()), -1);
    size = 0;
    EXPECT_EQ(HTInputSocket_getBlock(feed.input(), &size), nullptr);
}

// A whole line is waiting, so the null and the -1 come from the flag and not from an empty socket.
// Nothing may be consumed meanwhile: once the flag is cleared, the same line comes back complete.
TEST(InputSocket, AbortedRequestReadsNothing) {
    ThreadRecord thread;
    Feed feed(thread.get());
    feed.Send("line\r\n");
    thread.get()->request.aborted = 1;
    EXPECT_EQ(HTInputSocket_getLine(feed.input(), thread.get()), nullptr);
    EXPECT_EQ(HTInputSocket_getCharacter(feed.input()), -1);
    thread.get()->request.aborted = 0;
    EXPECT_STREQ(HTInputSocket_getLine(feed.input(), thread.get()), "line");
}

}  // namespace
