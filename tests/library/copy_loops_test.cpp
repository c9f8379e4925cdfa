// The copy loops on socket pairs: the whole transfer, a client gone early or
// late with and without caching, an empty origin and file copies.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/net/socket.h"
#include "library/session/input_socket.h"
#include "library/stream/copy_loops.h"
#include "library_support.h"
#include "recording_sink.h"

namespace {

using weblib_test::RecordingSink;
using weblib_test::ThreadRecord;

// Runs the copy loops from one end of a socket pair, playing the origin server, into a
// RecordingSink that plays the client and can break after a set number of bytes. A test sets the
// sink, the configuration and the request fields of the thread record first, then feeds the far
// end from a writer thread or by a direct send, and judges the loop by its result and by what the
// sink recorded. The file copy takes a FILE as its source instead.
class CopyLoops : public ::testing::Test {
protected:
    // The library's socket takes over pair_[0], which TearDown closes through HTSOCKET_CLOSE;
    // pair_[1] stays with the test and its writer thread.
    void SetUp() override {
        config_ = HTLibraryConfig_new();
        thread_.get()->config = config_;
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        socket_ = HTSocketQueue_get();
        socket_->socket = pair_[0];
        input_ = HTInputSocket_new(socket_, thread_.get());
    }
    void TearDown() override {
        // The join comes first because the writer itself closes pair_[1] and sets it to -1;
        // testing the descriptor earlier would race with that and could close it twice.
        if (writer_.joinable()) writer_.join();
        if (pair_[1] >= 0) ::close(pair_[1]);
        HTSOCKET_CLOSE(socket_, thread_.get());
        // The thread record outlives the configuration, so its pointer is cleared before the
        // delete.
        thread_.get()->config = nullptr;
        HTLibraryConfig_delete(config_, nullptr);
    }
    // The far end sends size bytes of 'x' and closes; the count it got out.
    void SendAndClose(long size) {
        // Sent from a second thread because a large transfer overfills the socket buffer: a send
        // from the test's own thread would block before the copy loop began to read.
        writer_ = std::thread([this, size] {
            const std::string block(4096, 'x');
            for (long left = size; left > 0;) {
                // The last block may be short: 100000 bytes are 24 blocks of 4096 and one of 1696.
                // MSG_NOSIGNAL turns a vanished reader into an error return, where SIGPIPE would
                // end the test program.
                const ssize_t n = ::send(pair_[1], block.data(), std::min<long>(left, 4096), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent_ += n;
                left -= n;
            }
            ::close(pair_[1]);
            // Tells TearDown that this end is already closed.
            pair_[1] = -1;
        });
    }
    ThreadRecord thread_;
    HTLibraryConfig *config_ = nullptr;
    int pair_[2] = {-1, -1};
    HTSocket *socket_ = nullptr;
    HTInputSocket *input_ = nullptr;
    std::thread writer_;
    std::atomic<long> sent_{0};
};

TEST_F(CopyLoops, CopyPassesEverything) {
    RecordingSink sink;
    sink.identity = 1;
    sink.status = 1;
    SendAndClose(100000);
    EXPECT_EQ(HTCopy(input_, sink.get(), thread_.get()), 100000);
    EXPECT_EQ(sink.body, std::string(100000, 'x'));
}

TEST_F(CopyLoops, CopyClientGoneKeepsReadingOnlyForTheCache) {
    const long total = 1000 * 1024;
    // The client breaks after 819200 or 512000 of 1024000 bytes. Only the first row, both
    // cacheable and far enough along, makes the loop read on without a client.
    const struct {
        const char *label;
        int request_kind;
        long broken_after;
        int want;  // -1: aborted after output worked, -2: aborted; 1: read to the end
    } cases[] = {
        {"80% of a cacheable document: read to the end", 2, total * 80 / 100, 1},
        {"50%: abort after output worked", 2, total / 2, -1},
        {"80% but not cacheable", -1, total * 80 / 100, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The framework calls SetUp once per test, so each case renews the fixture by hand.
        // TearDown also joins the previous writer, since assigning to a thread that is still
        // joinable would end the program.
        TearDown();
        sent_ = 0;
        SetUp();
        RecordingSink sink;
        sink.identity = 1;
        sink.status = 1;
        sink.broken_after = c.broken_after;
        thread_.get()->request.request_kind = c.request_kind;
        // Gives the loop the full size against which it can weigh what has already arrived.
        thread_.get()->request.transfer_size = static_cast<int>(total);
        SendAndClose(total);
        const int result = HTCopy(input_, sink.get(), thread_.get());
        if (c.want == 1) {
            // The result counts the bytes read from the origin, not those the client took before
            // it broke.
            EXPECT_EQ(result, total);
        } else {
            EXPECT_EQ(result, c.want);
            ::shutdown(pair_[0], SHUT_RDWR);  // the writer must not wait for a reader that left
        }
    }
}

TEST_F(CopyLoops, ProxyCopyKeepsReadingWithCacheWriteAndClosesOtherwise) {
    const long total = 5000 * 1024;  // above the 4000 KiB limit of HTCopy: HTProxyCopy has none
    for (const int cache_write : {1, 0}) {
        SCOPED_TRACE(cache_write ? "cache write" : "no cache write");
        TearDown();
        sent_ = 0;
        SetUp();
        RecordingSink sink;
        sink.identity = 1;
        sink.status = 1;
        sink.broken_after = total * 80 / 100;
        thread_.get()->request.cache_write = cache_write;
        thread_.get()->request.response_content_length = static_cast<int>(total);
        // The thread record is not renewed between the cases, so the flag is cleared here;
        // otherwise a value left by an earlier round could pass for this one's.
        thread_.get()->request.close_origin = 0;
        SendAndClose(total);
        const int result = HTProxyCopy(input_, sink.get(), thread_.get());
        if (cache_write) {
            EXPECT_EQ(result, total);
            // The body was read to its end, so the origin's connection need not be closed.
            EXPECT_EQ(thread_.get()->request.close_origin, 0);
        } else {
            EXPECT_EQ(result, -1);
            // Part of the body is still unread on the connection, so the loop marks it for
            // closing.
            EXPECT_EQ(thread_.get()->request.close_origin, 1);
            ::shutdown(pair_[0], SHUT_RDWR);
        }
    }
}

TEST_F(CopyLoops, EmptyOriginGivesZeroWithoutTheEndCheck) {
    RecordingSink sink;
    sink.identity = 0;
    // With size 0 the writer sends nothing and just closes, so the loop meets the end of input on
    // its first read.
    SendAndClose(0);
    EXPECT_EQ(HTProxyCopy(input_, sink.get(), thread_.get()), 0);
    EXPECT_TRUE(sink.header_blocks.empty());
    EXPECT_TRUE(sink.messages.size() <= 1u) << "no purge message: the end-of-response check did not run";
}

TEST_F(CopyLoops, ProxyCopySendsHeadersOfAResponseEndingEarly) {
    RecordingSink sink;
    config_->parse_output = 1;
    writer_ = std::thread([this] {
        // The blank line that ends a header block is left out: the connection closes while headers
        // are still expected.
        const std::string head = "HTTP/1.1 200 OK\r\nA: b\r\n";
        (void)!::send(pair_[1], head.data(), head.size(), MSG_NOSIGNAL);
        ::close(pair_[1]);
        pair_[1] = -1;
    });
    EXPECT_GT(HTProxyCopy(input_, sink.get(), thread_.get()), 0);
    ASSERT_EQ(sink.header_blocks.size(), 1u);
    // The lines received so far go out as one block, completed with the missing blank line.
    EXPECT_EQ(sink.header_blocks[0], "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
}

TEST_F(CopyLoops, ProxyCopy100StopsAtTheInterimAnswer) {
    RecordingSink sink;
    config_->parse_output = 1;
    sink.put_headers_result = HT_PUT_HEADERS_INTERIM_DROP;
    const std::string data = "HTTP/1.1 100 Continue\r\n\r\n";
    // 25 bytes fit in the socket buffer, so no writer thread is needed here.
    ASSERT_EQ(::send(pair_[1], data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    // The origin keeps its connection open: the loop must stop on the status alone.
    thread_.get()->request.response_status_code = 0;
    const int result = HTProxyCopy100Response(nullptr, input_, sink.get(), thread_.get());
    EXPECT_EQ(result, static_cast<int>(data.size()));
    // The status was set to 0 before the call, so the 100 can only come from the header that was
    // read.
    EXPECT_EQ(thread_.get()->request.response_status_code, 100);
}

TEST_F(CopyLoops, FileCopy) {
    RecordingSink sink;
    sink.identity = 1;
    FILE *file = std::tmpfile();
    const std::string data(10000, 'f');
    std::fwrite(data.data(), 1, data.size(), file);
    // After writing, the position is at the end of the file; without the rewind the copy would
    // find nothing to read.
    std::rewind(file);
    EXPECT_EQ(HTFileCopy(nullptr, file, sink.get(), thread_.get()), 10000);
    EXPECT_EQ(sink.body, data);
    std::fclose(file);
}

}  // namespace
