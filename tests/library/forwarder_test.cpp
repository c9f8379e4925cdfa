// The forwarder's pure parts and the unchunker: where an origin's answer
// ends (at every split of its bytes), and a chunked client body turned into
// a body of known length (at every split of the client's bytes).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/globals.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/http/forwarder.h"
#include "library/http/response_end.h"
#include "library/net/socket.h"
#include "library/request/request.h"
#include "library/request/server_pref.h"
#include "library/session/input_socket.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// One row feeds an answer to the end finder and states what it must report. Bytes may run past the
// answer: in the "length" row the head takes 38 bytes and "hello" 5, so used is 43 and the five
// bytes of "EXTRA" stay unused.
struct EndCase {
    const char *label;
    std::string bytes;
    // Set when the answer is to a HEAD request. The bytes alone can't tell this, so it is passed
    // to the init call; the HEAD row then ends with its head at 39 in spite of Content-Length: 99.
    bool head;
    size_t used;  // bytes that belong to the answer
    // False only for the row without a length, where nothing but the close of the connection ends
    // the body: all 32 bytes are used and the answer is still open.
    bool complete;
    // Separate from complete: "Connection: close" and plain HTTP/1.0 give a complete answer on a
    // connection that can't carry another one.
    bool reusable;
};

const EndCase kEndCases[] = {
    {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, 43, true, true},
    {"chunks with extension and trailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nT: 1\r\n\r\n", false, 72, true, true},
    {"interim 100 before the answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false, 52, true, true},
    {"HEAD ignores the length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, 39, true, true},
    {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n", false, 49, true, true},
    {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", false, 58, true, false},
    {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, 39, true, false},
    {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false, 63, true, true},
    {"no length: to the close", "HTTP/1.1 200 OK\r\n\r\nmore and more", false, 32, false, false},
    {"LF-only lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, 37, true, true},
};

TEST(ResponseEnd, FindsTheEndAtEverySplit) {
    for (const EndCase &c : kEndCases) {
        SCOPED_TRACE(c.label);
        // Both ends are included, so one of the two feeds also gets zero bytes. An empty first
        // feed must return 0 and leave the state unchanged.
        for (size_t split = 0; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(split);
            HTResponseEnd end;
            HTResponseEnd_init(&end, c.head ? 1 : 0);
            size_t used = HTResponseEnd_feed(&end, c.bytes.data(), split);
            // A count below split means the answer ended inside the first piece, and the rest is
            // not fed. When the answer ends exactly at the split, as at 43 in the "length" row,
            // the second feed still runs and must take none of the bytes that follow.
            if (used == split) used += HTResponseEnd_feed(&end, c.bytes.data() + split, c.bytes.size() - split);
            EXPECT_EQ(used, c.used);
            EXPECT_EQ(HTResponseEnd_complete(&end) != 0, c.complete);
            EXPECT_EQ(HTResponseEnd_reusable(&end) != 0, c.reusable);
        }
    }
}

TEST(ResponseEnd, RefusesWhatIsNotAnAnswer) {
    // The three inputs fail at different stages: the status line, a header value, and a chunk size
    // after a good head.
    for (const char *bytes : {"hello there\r\n", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
                              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
        SCOPED_TRACE(bytes);
        HTResponseEnd end;
        HTResponseEnd_init(&end, 0);
        HTResponseEnd_feed(&end, bytes, std::strlen(bytes));
        EXPECT_TRUE(HTResponseEnd_malformed(&end));
        EXPECT_FALSE(HTResponseEnd_reusable(&end));
    }
}

// A client and an origin on socket pairs around one request.
class Unchunking : public ::testing::Test {
protected:
    // Builds a fresh config, both socket pairs and a POST request. One test also calls this by
    // hand for each of its cases. Index 0 of each pair goes to the library and index 1 stays with
    // the test. The client pair is SOCK_SEQPACKET, which keeps each send as a record of its own,
    // so the reader meets the piece boundaries the test chose; a stream could merge them.
    void SetUp() override {
        weblib_test::StartLibrary();
        HTThdGlobals *record = record_.get();
        if (record->config != nullptr) HTLibraryConfig_delete(record->config, record);
        record->config = HTLibraryConfig_new();
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, client_);
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, origin_);
        client_socket_ = HTSocketQueue_get();
        client_socket_->socket = client_[0];
        origin_socket_ = HTSocketQueue_get();
        origin_socket_->socket = origin_[0];
        // Puts a connected socket in the record beforehand, so that the forwarded request comes
        // out at origin_[1] and no real connection to origin.test is needed.
        record->origin.socket = origin_socket_;
        request_ = HTRequest_new(record);
        request_->http_method = request_->method = HTMethod_enum("POST");
        request_->anchor = HTAnchor_findAddress("http://origin.test/form", record);
        HTAnchor_setPhysical(request_->anchor, "http://origin.test/form", record);
        request_->input_socket = HTInputSocket_new(client_socket_, record);
    }
    // May run twice, since a test that calls it by hand gets it again from the framework.
    // Resetting the descriptors to -1 and the pointers to null keeps the second run from closing a
    // socket again.
    void TearDown() override {
        HTLibraryConfig_delete(record_.get()->config, record_.get());
        record_.get()->config = nullptr;
        if (client_[1] >= 0) ::close(client_[1]);
        if (origin_[1] >= 0) ::close(origin_[1]);
        client_[1] = origin_[1] = -1;
        if (client_socket_ != nullptr && client_socket_->socket >= 0) HTSOCKET_CLOSE(client_socket_, record_.get());
        client_socket_ = nullptr;
        // Read from the record and not from origin_socket_, so a connection that the library has
        // already dropped from the record is not closed a second time.
        if (record_.get()->origin.socket != nullptr) HTSOCKET_CLOSE(record_.get()->origin.socket, record_.get());
        record_.get()->origin.socket = nullptr;
    }
    // A failed assertion here leaves only this helper; the calling test is marked as failed but
    // runs on.
    void ClientSends(const std::string &piece) { ASSERT_EQ(::send(client_[1], piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size())); }
    // Shuts down without closing: bytes already sent can still be read before the end of input,
    // and the descriptor stays valid for TearDown to close.
    void ClientCloses() { ::shutdown(client_[1], SHUT_RDWR); }
    int Forward() {
        struct sockaddr_in address = {};
        return HTForwardUnchunked(request_, "http://origin.test/form", nullptr, 504, &address, "origin.test", record_.get());
    }
    // Takes what has already arrived and returns at once when nothing is waiting, because poll has
    // a timeout of 0. It must therefore be called after Forward has returned, on the same thread.
    std::string OriginGot() {
        std::string got;
        char buffer[65536];
        for (;;) {
            struct pollfd entry = {origin_[1], POLLIN, 0};
            if (::poll(&entry, 1, 0) <= 0) return got;
            const ssize_t n = ::recv(origin_[1], buffer, sizeof buffer, 0);
            if (n <= 0) return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    ThreadRecord record_;
    int client_[2] = {-1, -1};
    int origin_[2] = {-1, -1};
    HTSocket *client_socket_ = nullptr;
    HTSocket *origin_socket_ = nullptr;
    HTRequest *request_ = nullptr;
};

// Two chunks of 5 and 6 bytes make the 11 bytes of "hello world". The quoted extension with a
// space and the trailer line must be read past without reaching the origin.
const std::string kChunked = "5;ext=\"a b\"\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n";

TEST_F(Unchunking, SendsTheBodyWithItsLengthAtEverySplit) {
    // Starts at 1 because an empty first piece would be a zero-length record, for which recv
    // returns 0 just as it does for a close. All splits share one request and one pair of
    // connections, so each round must leave both drained for the next.
    for (size_t split = 1; split < kChunked.size(); ++split) {
        SCOPED_TRACE(split);
        ClientSends(kChunked.substr(0, split));
        // The next request travels in the same record as the end of the body, so the unchunker
        // receives bytes beyond its body and has to keep them for the input socket.
        ClientSends(kChunked.substr(split) + "GET /next HTTP/1.1\r\n");
        ASSERT_GE(Forward(), 0);
        const std::string got = OriginGot();
        EXPECT_EQ(got.rfind("POST /form HTTP/1.1\r\n", 0), 0u) << got;
        EXPECT_NE(got.find("\r\nContent-Length: 11\r\n\r\nhello world"), std::string::npos) << got;
        EXPECT_EQ(got.substr(got.size() - 11), "hello world") << "trailers are never forwarded";
        // The next request is left where it was for the client connection.
        char *line = HTInputSocket_getLine(request_->input_socket, record_.get());
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "GET /next HTTP/1.1");
    }
}

// Forward has to fail before it writes anything, even when a good chunk came first. In the limit
// case 5 bytes fit under 8, and only the sum 5 + 6 = 11 goes over. Except in the last case the
// client stays connected, so the refusal can't be owed to a close.
TEST_F(Unchunking, RefusesBadSizesAndBodiesOverTheLimit) {
    const struct {
        const char *label;
        std::string bytes;
        long limit;
        bool close;
        // Bad input gives -1, while a client that leaves in the middle of the body gives
        // HT_REPORTED, so callers can tell the two apart.
        int want;
    } cases[] = {
        {"a size that is no number", "x\r\nabc\r\n0\r\n\r\n", 10485760, false, -1},
        {"a first size of zero not written 0", ";\r\n\r\n", 10485760, false, -1},
        {"a size line that never ends", std::string(40, '1'), 10485760, false, -1},
        {"a size that overflows", "fffffffffffff\r\n", 10485760, false, -1},
        {"over the limit", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 8, false, -1},
        {"the client goes away inside a chunk", "5\r\nhel", 10485760, true, HT_REPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // Must follow SetUp, which replaces the config and with it any limit set earlier.
        record_.get()->config->request_body_limit = static_cast<int>(c.limit);
        ClientSends(c.bytes);
        if (c.close) ClientCloses();
        EXPECT_EQ(Forward(), c.want);
        EXPECT_EQ(OriginGot(), "") << "nothing reaches the origin";
        TearDown();
    }
}

TEST_F(Unchunking, ALimitOfZeroMeansNone) {
    // Taken literally, a limit of 0 would refuse this 11-byte body.
    record_.get()->config->request_body_limit = 0;
    ClientSends(kChunked);
    ASSERT_GE(Forward(), 0);
    EXPECT_NE(OriginGot().find("Content-Length: 11\r\n\r\nhello world"), std::string::npos);
}

TEST(ComposeCommand, TargetsByMethodAndRoute) {
    weblib_test::StartLibrary();
    ThreadRecord thread;
    HTThdGlobals *record = thread.get();
    const struct {
        const char *label;
        const char *method;
        const char *physical;
        bool via_proxy;
        // Zero adds no Content-Length line; 11 adds one after the client's header block.
        long body_length;
        std::string want;
    } cases[] = {
        {"direct GET: the path with its query", "GET", "http://o.test:81/a/b?c#frag", false, 0,
         "GET /a/b?c HTTP/1.1\r\nX: 1\r\n\r\n"},
        {"through an upstream proxy: the absolute URL", "GET", "http://proxy.test:3128/http://o.test/a?b", true, 0,
         "GET http://o.test/a?b HTTP/1.1\r\nX: 1\r\n\r\n"},
        {"OPTIONS without a path", "OPTIONS", "http://o.test", false, 0, "OPTIONS * HTTP/1.1\r\nX: 1\r\n\r\n"},
        {"OPTIONS with a path", "OPTIONS", "http://o.test/x", false, 0, "OPTIONS /x HTTP/1.1\r\nX: 1\r\n\r\n"},
        {"GET without a path", "GET", "http://o.test", false, 0, "GET / HTTP/1.1\r\nX: 1\r\n\r\n"},
        {"a de-chunked body gets its length", "POST", "http://o.test/p", false, 11,
         "POST /p HTTP/1.1\r\nX: 1\r\nContent-Length: 11\r\n\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        HTRequest *request = HTRequest_new(record);
        request->http_method = HTMethod_enum(c.method);
        request->flags = c.via_proxy ? HT_REQUEST_VIA_PROXY : 0;
        request->anchor = HTAnchor_findAddress(c.physical, record);
        record->request.header_block = const_cast<char *>("X: 1\r\n");
        // The length of "X: 1\r\n", line end included. It has to change together with the literal
        // above.
        record->request.header_block_length = 6;
        int length = 0;
        const char *command = HTComposeHTTPCommand(request, c.physical, nullptr, &length, c.body_length, "o.test", record);
        ASSERT_NE(command, nullptr);
        // Built from the reported length, so a wrong length fails the test even if the text is
        // right.
        EXPECT_EQ(std::string(command, static_cast<size_t>(length)), c.want);
    }
}

TEST(ComposeCommand, ADeferredHostLineLeavesTheUsersPartOut) {
    weblib_test::StartLibrary();
    ThreadRecord thread;
    HTThdGlobals *record = thread.get();
    // With this set, the composer writes the Host line itself from its host argument. The test
    // above leaves it unset, and its expected commands have no Host line.
    utilServerPref_hostDefer(1, record);
    // The last host has a colon before the "@" as well as one before the port, so the cut has to
    // be made at the "@" and the port kept.
    for (const char *host : {"o.test:81", "evil@o.test:81", "user:secret@o.test:81"}) {
        SCOPED_TRACE(host);
        HTRequest *request = HTRequest_new(record);
        request->http_method = HTMethod_enum("GET");
        request->anchor = HTAnchor_findAddress("http://o.test:81/k", record);
        record->request.header_block = nullptr;
        int length = 0;
        const char *command = HTComposeHTTPCommand(request, "http://o.test:81/k", nullptr, &length, 0, host, record);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(std::string(command, static_cast<size_t>(length)), "GET /k HTTP/1.1\r\nHost: o.test:81\r\n\r\n");
    }
}

// A listening socket on 127.0.0.1 standing in for an origin.
class Listener {
public:
    // Binds to port 0, so the kernel picks a free port, and getsockname writes it back into
    // address_. A failed step leaves port 0, which the test checks before it connects.
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address_), sizeof address_) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address_), &length) != 0)
            address_.sin_port = 0;
    }
    // The listener owns the accepted descriptors, so callers of Accept must not close them.
    ~Listener() {
        for (int fd : accepted_) ::close(fd);
        ::close(fd_);
    }
    const struct sockaddr_in &address() const { return address_; }
    // Blocks until a connection is there. The listen backlog completes a connect before this is
    // called, which lets one thread connect first and accept afterwards.
    int Accept() {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accepted_.push_back(fd);
        return fd;
    }

private:
    int fd_;
    struct sockaddr_in address_ = {};
    std::vector<int> accepted_;
};

// True when the peer of fd has closed its end (within 10 s).
bool closed_by_peer(int fd) {
    struct pollfd entry = {fd, POLLIN, 0};
    char c;
    // At end of input poll reports the socket readable and recv returns 0. A timeout, a waiting
    // byte or a receive error all give false.
    return ::poll(&entry, 1, 10000) == 1 && ::recv(fd, &c, 1, 0) == 0;
}

// Opens the thread's origin connection to the listener; the origin's end.
int open_origin(Listener &origin, HTThdGlobals *record) {
    HTRequest *request = HTRequest_new(record);
    struct sockaddr_in address = origin.address();
    if (HTGetHTTPConnection(&address, request, "http://127.0.0.1/", "127.0.0.1", record) != 0) return -1;
    return origin.Accept();
}

TEST(OriginConnections, EndWithTheSessionAndWithTheThread) {
    weblib_test::StartLibrary();
    Listener origin;
    ASSERT_NE(origin.address().sin_port, 0);
    // The counter may already be above zero from earlier work, so the checks compare with this
    // starting value.
    const int before = GetLibSNMPOutboundAssociations();
    {
        ThreadRecord thread;
        HTThdGlobals *record = thread.get();
        // The end of the client's session closes the connection it used.
        int peer = open_origin(origin, record);
        ASSERT_GE(peer, 0);
        EXPECT_EQ(GetLibSNMPOutboundAssociations(), before + 1);
        // The request ends before the session that contains it.
        HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
        HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
        EXPECT_TRUE(closed_by_peer(peer));
        EXPECT_EQ(record->origin.socket, nullptr);
        EXPECT_EQ(record->origin.port, 0);
        EXPECT_EQ(GetLibSNMPOutboundAssociations(), before);
        // A new session starts without the connection a thread still held.
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
        peer = open_origin(origin, record);
        ASSERT_GE(peer, 0);
        // Starts a session while the connection is still held, with no end of work before it, so
        // the start itself has to close the connection and clear the record.
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
        EXPECT_TRUE(closed_by_peer(peer));
        EXPECT_EQ(record->origin.socket, nullptr);
        EXPECT_EQ(record->origin.text[0], '\0');
        EXPECT_EQ(GetLibSNMPOutboundAssociations(), before);
    }
    // A worker that ends closes what it holds, session ended or not.
    int peer = -1;
    // The worker exits without ending a request or session, which leaves the closing to the
    // thread's exit alone.
    std::thread worker([&] {
        HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
        peer = open_origin(origin, record);
        HTWorkThread_threadExit(HT_THREAD_WORKER, record);
    });
    // The join makes the worker's write to peer visible here and ensures its exit has finished
    // before the counter is read.
    worker.join();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(closed_by_peer(peer));
    EXPECT_EQ(GetLibSNMPOutboundAssociations(), before);
}

}  // namespace
