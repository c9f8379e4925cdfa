// The socket writer on socket pairs that keep message boundaries, so that
// every send the writer makes arrives as one message: the starter packet,
// buffering, the header block, the messages and closing.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/net/socket.h"
#include "library/stream/socket_writer.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// Gives the writer one end of a socket pair and leaves the other to the test, which reads it raw.
// The thread record is only borrowed and is used again when the pair closes, so it must outlive
// the pair.
class WriterPair {
public:
    explicit WriterPair(HTThdGlobals *record) : record_(record) {
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair_);
        // Asks for a mebibyte of send buffer. The same thread writes first and reads afterwards,
        // so a send that blocked on a full socket would never be released.
        int size = 1 << 20;
        ::setsockopt(pair_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        socket_ = HTSocketQueue_get();
        socket_->socket = pair_[0];
    }
    ~WriterPair() {
        ::close(pair_[1]);
        // A writer from HTWriter_new may have closed the socket already, so it is closed here only
        // while its number is still valid.
        if (socket_->socket >= 0) HTSOCKET_CLOSE(socket_, record_);
    }
    HTSocket *socket() { return socket_; }
    // Every message waiting now, in order.
    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        // A message longer than the buffer would be cut off on this kind of socket, so the buffer
        // is far larger than the 5000 bytes that the tests send at a time.
        std::vector<char> buffer(1 << 20);
        for (;;) {
            struct pollfd entry = {pair_[1], POLLIN, 0};
            // The timeout of 0 makes this a look at what is queued now. An empty result therefore
            // means that the writer has sent nothing yet, not that a wait ran out.
            if (::poll(&entry, 1, 0) <= 0) return messages;
            const ssize_t n = ::recv(pair_[1], buffer.data(), buffer.size(), 0);
            if (n <= 0) return messages;
            messages.emplace_back(buffer.data(), static_cast<size_t>(n));
        }
    }
    bool PeerClosed() {
        struct pollfd entry = {pair_[1], POLLIN, 0};
        char c;
        // The end of the connection shows as readable with a receive of 0 bytes. A waiting message
        // would be consumed by this receive, so the tests read the messages first.
        return ::poll(&entry, 1, 0) > 0 && ::recv(pair_[1], &c, 1, MSG_DONTWAIT) == 0;
    }
    // Shuts down both directions but keeps the descriptor open, so the destructor still has it to
    // close.
    void ClosePeer() {
        ::shutdown(pair_[1], SHUT_RDWR);
    }

private:
    HTThdGlobals *record_;
    int pair_[2] = {-1, -1};
    HTSocket *socket_;
};

// Only the lengths are compared where bodies run to thousands of bytes, which keeps a failure
// readable.
std::vector<size_t> sizes(const std::vector<std::string> &messages) {
    std::vector<size_t> out;
    for (const std::string &message : messages) out.push_back(message.size());
    return out;
}

class SocketWriter : public ::testing::Test {
protected:
    void SetUp() override {
        weblib_test::StartLibrary();
        // A version other than 0 lets the header block go out; the test of HTTP/0.9 clients sets
        // it to 0.
        record_.get()->request.client_http_version = 1;
    }
    // By default the writer leaves the socket open, and the pair closes it at the end of its
    // scope.
    HTStream *Writer(HTSocket *socket, bool no_close = true) {
        return no_close ? HTWriter_newNoClose(socket, record_.get()) : HTWriter_new(socket, record_.get());
    }
    static void Write(HTStream *stream, const std::string &data) {
        stream->isa->write(stream, data.data(), static_cast<int>(data.size()));
    }
    // Hands back what the stream stored through the pointer, not the return value of the call. A
    // message that stores nothing reads as 0. Messages that take other data, such as a string, are
    // sent directly instead.
    static int Message(HTStream *stream, int number) {
        int answer = 0;
        stream->isa->catchMessage(stream, number, &answer);
        return answer;
    }
    ThreadRecord record_;
};

TEST_F(SocketWriter, SendsWhatItBuffersInPacketsOfTheRightSize) {
    // The last two columns are the message sizes seen before the writer is freed and those added
    // by free. In the first case 100 + 5000 = 5100 bytes leave as 1460 and 3640; in the second,
    // 3100 bytes wait for free.
    const struct {
        const char *label;
        size_t first;
        size_t second;
        std::vector<size_t> before_free;
        std::vector<size_t> at_free;
    } cases[] = {
        {"100 buffered, 5000 more: a full first packet, then the rest at once", 100, 5000, {1460, 3640}, {}},
        {"100 buffered, 3000 more: still only buffered", 100, 3000, {}, {3100}},
        {"nothing buffered, 5000: one send", 0, 5000, {5000}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        WriterPair pair(record_.get());
        HTStream *writer = Writer(pair.socket());
        // With a first size of 0 no write is made at all, so the second write meets a writer that
        // has not been used.
        if (c.first > 0) Write(writer, std::string(c.first, 'a'));
        Write(writer, std::string(c.second, 'b'));
        const std::vector<std::string> sent = pair.Messages();
        EXPECT_EQ(sizes(sent), c.before_free);
        writer->isa->free(writer);
        std::vector<std::string> all = sent;
        const std::vector<std::string> rest = pair.Messages();
        EXPECT_EQ(sizes(rest), c.at_free);
        // Both batches are joined in order of arrival, so the comparison also catches bytes lost
        // or swapped at the seam between buffered and direct sends.
        all.insert(all.end(), rest.begin(), rest.end());
        std::string joined;
        for (const std::string &message : all) joined += message;
        EXPECT_EQ(joined, std::string(c.first, 'a') + std::string(c.second, 'b')) << "bytes intact and in order";
        // Asked after free, so the stream's record must still be readable then. The length counts
        // the body over both writes, 5100 in the first case.
        EXPECT_EQ(Message(writer, HT_STREAM_MSG_BODY_LENGTH), static_cast<int>(c.first + c.second));
    }
}

TEST_F(SocketWriter, LongStringsBypassTheBufferAndDontBufferSendsEachPiece) {
    WriterPair pair(record_.get());
    HTStream *writer = Writer(pair.socket());
    const std::string long_text(5000, 'x');
    writer->isa->put_string(writer, long_text.c_str());
    EXPECT_EQ(sizes(pair.Messages()), std::vector<size_t>{5000});
    writer->isa->put_string(writer, "small");
    // Five characters stay in the buffer, which the later steps rely on.
    EXPECT_TRUE(pair.Messages().empty());
    // The message sends nothing by itself: the text still waits for the next write, and both then
    // arrive as the one message "small!".
    Message(writer, HT_STREAM_MSG_NO_BUFFER);
    writer->isa->put_character(writer, '!');
    // The buffered text goes with the character.
    EXPECT_EQ(pair.Messages(), std::vector<std::string>{"small!"});
    writer->isa->put_string(writer, "ab");
    EXPECT_EQ(pair.Messages(), std::vector<std::string>{"ab"});
    writer->isa->free(writer);
}

TEST_F(SocketWriter, HeaderBlockGoesInOneSendAndNotToHttp09Clients) {
    // The status line and the header lines carry their own line ends; the writer adds only the
    // empty line that ends the block.
    HTResponseStatus status = {const_cast<char *>("HTTP/1.1 200 OK\r\n"), HTList_new(record_.get())};
    HTList_appendObject(status.headers, const_cast<char *>("A: 1\r\n"), record_.get());
    HTList_appendObject(status.headers, const_cast<char *>("B: 2\r\n"), record_.get());
    {
        WriterPair pair(record_.get());
        HTStream *writer = Writer(pair.socket());
        EXPECT_EQ(writer->isa->putHeaders(writer, &status), 1);
        EXPECT_EQ(pair.Messages(), std::vector<std::string>{"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n"});
        EXPECT_EQ(Message(writer, HT_STREAM_MSG_HEADER_LENGTH), 31);
        Write(writer, "body");
        writer->isa->free(writer);
        EXPECT_EQ(pair.Messages(), std::vector<std::string>{"body"});
    }
    {
        // Version 0 stands for a client that knows no headers. putHeaders still answers 1, so a
        // caller sees no difference, but only the body arrives.
        record_.get()->request.client_http_version = 0;
        WriterPair pair(record_.get());
        HTStream *writer = Writer(pair.socket());
        EXPECT_EQ(writer->isa->putHeaders(writer, &status), 1);
        Write(writer, "body");
        writer->isa->free(writer);
        EXPECT_EQ(pair.Messages(), std::vector<std::string>{"body"});
        record_.get()->request.client_http_version = 1;
    }
}

TEST_F(SocketWriter, MessagesContinueNoStorePurgeAndIdentity) {
    WriterPair pair(record_.get());
    HTStream *writer = Writer(pair.socket());
    EXPECT_EQ(Message(writer, HT_STREAM_MSG_IDENTITY), 1);
    // This message takes the protocol text as its data, not a place for an answer, so it does not
    // go through the helper. The interim answer leaves at once and is not buffered.
    writer->isa->catchMessage(writer, HT_STREAM_MSG_CONTINUE, const_cast<char *>("HTTP/1.1"));
    EXPECT_EQ(pair.Messages(), std::vector<std::string>{"HTTP/1.1 100 continue\r\n\r\n"});
    // Short enough to stay in the buffer, where the purge that follows discards it before anything
    // is sent.
    Write(writer, "dropped");
    writer->isa->catchMessage(writer, HT_STREAM_MSG_PURGE, nullptr);
    EXPECT_EQ(Message(writer, HT_STREAM_MSG_NO_STORE_QUERY), 0);
    writer->isa->catchMessage(writer, HT_STREAM_MSG_NO_STORE, nullptr);
    EXPECT_EQ(Message(writer, HT_STREAM_MSG_NO_STORE_QUERY), 1);
    Write(writer, "secret");
    writer->isa->free(writer);
    EXPECT_EQ(pair.Messages(), std::vector<std::string>{"secret"}) << "purged bytes never go";
    // The writer's record begins with the stream, so the same pointer reaches the buffer. It is
    // read after free, and the six bytes are those that "secret" took up.
    const auto *record = reinterpret_cast<const HTWriterStream *>(writer);
    EXPECT_EQ(std::string(record->buffer, 6), std::string(6, '\0')) << "a no-store answer leaves no copy behind";
}

TEST_F(SocketWriter, FreeClosesOnceAndNoCloseNever) {
    {
        WriterPair pair(record_.get());
        HTStream *writer = Writer(pair.socket(), false);
        Write(writer, "x");
        writer->isa->free(writer);
        EXPECT_EQ(pair.Messages(), std::vector<std::string>{"x"});
        // Checked after the message has been read, as the end of the connection shows only behind
        // the data still queued.
        EXPECT_TRUE(pair.PeerClosed());
        EXPECT_EQ(writer->isa->free(writer), 0) << "a second free only traces";
    }
    {
        WriterPair pair(record_.get());
        HTStream *writer = Writer(pair.socket(), true);
        writer->isa->free(writer);
        // Neither free nor an abort after it may close this socket: its number stays valid and the
        // peer sees no end of data.
        writer->isa->abort(writer);
        EXPECT_GE(pair.socket()->socket, 0);
        EXPECT_FALSE(pair.PeerClosed());
    }
}

TEST_F(SocketWriter, ABrokenPeerShowsInStatusAndStopsSending) {
    WriterPair pair(record_.get());
    HTStream *writer = Writer(pair.socket());
    // The peer goes before the write, and 5000 bytes are too many to be only buffered, so the send
    // fails within that call and the error is there to be asked for.
    pair.ClosePeer();
    Write(writer, std::string(5000, 'z'));
    int status = 0;
    EXPECT_LT(writer->isa->status(writer, &status), 0);
    EXPECT_EQ(Message(writer, HT_STREAM_MSG_STATUS_QUERY), -1);
    // Four bytes would otherwise fit into the buffer and be accepted. The -1 shows that the
    // earlier error is remembered.
    EXPECT_EQ(writer->isa->write(writer, "more", 4), -1);
    writer->isa->free(writer);
}

TEST_F(SocketWriter, ATimedOutRequestSendsNothingUntilPurged) {
    WriterPair pair(record_.get());
    HTStream *writer = Writer(pair.socket());
    // With the flag set, even 5000 bytes, which would normally leave at once, must not reach the
    // peer.
    record_.get()->request.request_timed_out = 1;
    Write(writer, std::string(5000, 'a'));
    writer->isa->put_string(writer, "b");
    EXPECT_TRUE(pair.Messages().empty());
    // The flag is still 1 here, so it is the purge that lets the writer send again. This leaves
    // room for a new answer after a time-out.
    writer->isa->catchMessage(writer, HT_STREAM_MSG_PURGE, nullptr);
    Write(writer, "after purge");
    writer->isa->free(writer);
    EXPECT_EQ(pair.Messages(), std::vector<std::string>{"after purge"});
    record_.get()->request.request_timed_out = 0;
}

}  // namespace
