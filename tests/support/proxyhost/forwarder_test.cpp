// The web library's HTTP forwarder behind the proxy host: request
// composition, bodies, 100-continue, reuse of origin connections, the pool
// and the error answers, against nginx and origins scripted per connection.

#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "peers/accept_loop.h"
#include "peers/announcing_process.h"
#include "proxyhost_fixture.h"

namespace {

using proxyhost_test::Exchange;
using proxyhost_test::Host;
using proxyhost_test::ProxyHost;

// poll returns a positive count when data waits, and also when the peer has closed or reset, so
// true promises only that the next recv will not block. A timeout and a failed poll both give
// false.
bool readable(int fd, int timeout_ms) {
    struct pollfd entry = {fd, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) > 0;
}

// Reads byte by byte so that nothing after the blank line leaves the socket: a body or a second
// request sent along with this one stays there for read_bytes or the next read_head. A close, an
// error or 30 s of silence ends it early with whatever came, so an empty result means that no byte
// arrived.
std::string read_head(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && readable(fd, 30000) && ::recv(fd, &c, 1, 0) == 1) head += c;
    return head;
}

// Returns fewer than count bytes when the peer closes or stays silent for timeout_ms, and the
// timeout starts anew before each recv. A count of 0 returns at once without touching the socket,
// which is what a message without a body needs.
std::string read_bytes(int fd, long count, int timeout_ms = 30000) {
    std::string data;
    char buffer[65536];
    while (static_cast<long>(data.size()) < count && readable(fd, timeout_ms)) {
        // Asks for no more than is still missing, so that a following message stays in the socket:
        // with count 5 and 3 bytes held, at most 2 more are taken.
        const ssize_t n = ::recv(fd, buffer, std::min<long>(sizeof buffer, count - static_cast<long>(data.size())), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// Gives 0 when the head has no such line, so callers treat that message as one without a body. The
// line break in the pattern ties the match to the start of a header line: X-Content-Length does
// not count. With several such lines the first one decides.
long content_length(const std::string &head) {
    std::smatch match;
    static const std::regex pattern("\r\nContent-Length: *([0-9]+)", std::regex::icase);
    return std::regex_search(head, match, pattern) ? std::atol(match[1].str().c_str()) : 0;
}

// MSG_NOSIGNAL turns a send to a closed peer into a plain error; without it SIGPIPE would end the
// whole test program. The result is dropped, so a failed send shows up only as an answer or record
// that does not come.
void send_text(int fd, const std::string &text) { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// An origin whose answer is written per connection by the test; it records
// what each connection brought (head and body).
class Origin {
public:
    using Handler = std::function<void(int fd, Origin &self)>;
    // Port 0 leaves the choice of a free port to the system, so tests have to build their URLs
    // from url() or port(). The handler leads the conversation but does not own the descriptor: to
    // end a connection it returns, and the close follows here. A handler that closed fd itself
    // would cause a second close.
    explicit Origin(Handler handler) : handler_(std::move(handler)), loop_("127.0.0.2", 0, [this](int fd) {
        handler_(fd, *this);
        ::close(fd);
    }) {}
    int port() const { return loop_.port(); }
    std::string url(const std::string &path) const { return "http://127.0.0.2:" + std::to_string(port()) + path; }
    // Handlers run while the test thread waits for its answer or reads the records, so both sides
    // go through the mutex.
    void Record(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(text);
    }
    // Hands out a copy, so a test can walk the records without the lock while a handler adds more.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // The client's answer can end before the origin's handler has recorded
    // what it read: waits (30 s at most) for the count-th record.
    std::vector<std::string> WaitSeen(size_t count) {
        // 3000 tries of 10 ms make the 30 s. Running out of time is no error here: the shorter
        // list comes back, so callers check its size before they index it.
        for (int tries = 0; tries < 3000 && seen().size() < count; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return seen();
    }

private:
    Handler handler_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
    // Declared last on purpose of order: it is built after the handler, the mutex and the records
    // that its callback uses, and destroyed before them. Moved up, it could accept a connection
    // before they exist.
    peers::AcceptLoop loop_;
};

// Reads one request with its Content-Length body and answers "ok".
void answer_ok(int fd, Origin &self) {
    // Stays on the connection for as many requests as the host sends, which lets tests watch a
    // kept connection. An empty head, from a close or 30 s without a request, ends it.
    for (;;) {
        const std::string head = read_head(fd);
        if (head.empty()) return;
        // Recorded before the answer goes out: a test that holds the "ok" can read seen() straight
        // away, with no need for WaitSeen. Swapping the two sends would make those tests race.
        self.Record(head + read_bytes(fd, content_length(head)));
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
}

// The search goes on one character after the start of each match, so overlapping matches count
// too: "aa" is found twice in "aaa".
int count_of(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A client connection for several requests, read one answer at a time.
class Client {
public:
    // A failed connect does not throw; it is kept in connected_, which tests ask before they rely
    // on an answer.
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        struct sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    void Send(const std::string &text) { send_text(fd_, text); }
    // One answer with its Content-Length body ("" once the host closed).
    std::string Answer() {
        const std::string head = read_head(fd_);
        // An answer without a Content-Length line comes back as its head alone, and any body it
        // had stays in the socket, where the next Answer would take it for a head.
        return head.empty() ? head : head + read_bytes(fd_, content_length(head));
    }
    // True when the host closes the connection (within 30 s).
    bool Closed() {
        char c;
        // Only an orderly end of stream makes recv return 0. Bytes still unread, a reset or a
        // timeout give false, so every expected answer has to be read first.
        return readable(fd_, 30000) && ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Forwarding cases run in both modes: each request on one worker, and split
// into its request and response halves under connection management.
std::string ModeName(const ::testing::TestParamInfo<bool> &info) { return info.param ? "Connmgmt" : "OneThread"; }

// Puts the mode on top of a fixture given as parameter, so the plain proxy tests and the nginx
// tests can share one switch.
template <typename Fixture>
class InBothModes : public Fixture, public ::testing::WithParamInterface<bool> {
protected:
    // Host options of a TEST_P have to pass through here. Given to Host directly, they would make
    // both instances of the test run in the same mode.
    std::vector<std::string> Modal(std::vector<std::string> options) const {
        if (this->GetParam()) options.push_back("--connmgmt");
        return options;
    }
};

class ForwardingModes : public InBothModes<ProxyHost> {};
// Bool() yields false and then true, which ModeName turns into the suffixes OneThread and
// Connmgmt. With the empty prefix the test names start with the suite itself.
INSTANTIATE_TEST_SUITE_P(, ForwardingModes, ::testing::Bool(), ModeName);

// Each row sends one proxy request and compares the record answer_ok made of it. In the chunked
// row, chunks of 5 and 6 bytes have to arrive as one body of 11 under a Content-Length, with the
// chunk extension and the trailer gone.
TEST_P(ForwardingModes, ComposesTheRequestForTheOrigin) {
    Origin origin(answer_ok);
    // One worker: the origin serves one connection at a time, and the
    // worker's kept connection carries every request.
    Host host(dir_.path(), Modal({"--threads", "1"}));
    ASSERT_NE(host.port(), 0) << host.output();
    const struct {
        const char *label;
        std::string request;
        // The request line the record has to begin with: the absolute URL of the client is cut
        // down to its path and query, and the version is 1.1 even for a 1.0 client.
        std::string want_line;
        std::vector<std::string> want;
        // Plain substrings that may appear nowhere in the record, body included. "Connection:"
        // therefore covers Proxy-Connection as well.
        std::vector<std::string> never;
    } cases[] = {
        {"a direct GET sends the path and the client's own headers, without hop-by-hop ones",
         "GET " + origin.url("/a/b?c=1") + " HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(origin.port()) +
             "\r\nX-Mine: 1\r\nConnection: keep-alive, X-Gone\r\nKeep-Alive: 5\r\nProxy-Connection: keep-alive\r\n"
             "Proxy-Authorization: Basic eDp5\r\nTE: trailers\r\nUpgrade: h2c\r\n\r\n",
         "GET /a/b?c=1 HTTP/1.1\r\n",
         {"\r\nX-Mine: 1\r\n", "\r\nHost: 127.0.0.2:"},
         {"Connection:", "Keep-Alive:", "Proxy-Authorization:", "TE:", "Upgrade:"}},
        {"OPTIONS with an empty path asks about the whole server",
         "OPTIONS " + origin.url("") + " HTTP/1.0\r\n\r\n", "OPTIONS * HTTP/1.1\r\n", {"\r\nHost: 127.0.0.2:"}, {}},
        {"a POST body of known length goes as it is",
         "POST " + origin.url("/p") + " HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", "POST /p HTTP/1.1\r\n",
         {"\r\nContent-Length: 5\r\n\r\nhello"}, {}},
        {"a chunked POST arrives with its length, without extensions or trailers",
         "POST " + origin.url("/c") + " HTTP/1.1\r\nHost: o\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
         "POST /c HTTP/1.1\r\n", {"\r\nContent-Length: 11\r\n\r\nhello world"}, {"Transfer-Encoding", "X-Trailer", "ext"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Taken before the exchange so that the row can demand exactly one more record. A request
        // sent twice, or never, changes the count.
        const size_t before = origin.seen().size();
        const std::string answer = Exchange(host.port(), c.request);
        EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
        const std::vector<std::string> seen = origin.seen();
        ASSERT_EQ(seen.size(), before + 1);
        const std::string &got = seen.back();
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // other tests here use it the same way.
        EXPECT_EQ(got.rfind(c.want_line, 0), 0u) << got;
        for (const std::string &part : c.want) EXPECT_NE(got.find(part), std::string::npos) << part << " in\n" << got;
        for (const std::string &part : c.never) EXPECT_EQ(got.find(part), std::string::npos) << part << " in\n" << got;
    }
    EXPECT_EQ(host.Stop(), 0);
}

// Where a body ends must read one way only: a head an origin could frame
// otherwise is refused before any of it is forwarded, and its connection
// closes, so the bytes after it are never taken for another request. The
// framing is the host's to check, before any load: one mode is enough.
TEST_F(ProxyHost, RefusesHeadsAnOriginCouldFrameOtherwise) {
    Origin origin(answer_ok);
    Host host(dir_.path(), {"--threads", "1"});
    ASSERT_NE(host.port(), 0) << host.output();
    // Ends after the Host line without the blank line, so each row adds its own framing headers,
    // the end of the head and the body.
    const std::string post = "POST " + origin.url("/f") + " HTTP/1.1\r\nHost: 127.0.0.2\r\n";
    // Two rows are chosen for overflow: 4294967301 is 2^32 + 5 and 18446744073709551621 is 2^64 +
    // 5. A parser that wrapped at 32 or 64 bits would read 5 in both, exactly the length of
    // "abcde", and would let the head pass as well framed.
    const struct {
        const char *label;
        std::string request;
    } refused[] = {
        {"two different lengths", post + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcdefgh"},
        {"a negative length", post + "Content-Length: -5\r\n\r\nabc"},
        {"a 20-digit length", post + "Content-Length: 18446744073709551621\r\n\r\nabcde"},
        {"a length the request cannot hold", post + "Content-Length: 4294967301\r\n\r\nabcde"},
        {"a list of lengths", post + "Content-Length: 3, 3\r\n\r\nabc"},
        {"an empty length", post + "Content-Length:\r\n\r\nabc"},
        {"a length beside a transfer coding", post + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"},
        {"a transfer coding the host does not read", post + "Transfer-Encoding: gzip\r\n\r\nabc"},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"a bare CR inside a value", post + "X-A: a\rContent-Length: 3\r\n\r\nabc"},
        {"a bare CR before the line end", post + "X-A: a\r\r\nContent-Length: 3\r\n\r\nabc"},
        {"a bare CR in the request line", "GET " + origin.url("/f") + "\r HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n"},
        {"a blank before the colon", post + "Content-Length : 3\r\n\r\nabc"},
        {"a tab before the colon", post + "Transfer-Encoding\t: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        {"a first header line that begins with a blank",
         "POST " + origin.url("/f") + " HTTP/1.1\r\n Content-Length: 3\r\nHost: 127.0.0.2\r\n\r\nabc"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.label);
        const std::string answer = Exchange(host.port(), c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << answer;
        // The close is part of the refusal: on a connection left open, the leftover body bytes
        // would be read as the start of a next request.
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    }
    // A connection that brings no byte leaves no record, so this checks for forwarded bytes, not
    // for connects. The message calls front() only after the check has failed, when there is a
    // record to show.
    EXPECT_TRUE(origin.seen().empty()) << origin.seen().front();
    // Well-framed heads go as before, byte for byte; a repeated length that
    // agrees is passed on once.
    const struct {
        const char *label;
        std::string request;
        std::string want;  // what the origin reads after the request line
    } forwarded[] = {
        {"one length", post + "Content-Length: 3\r\n\r\nabc", "Host: 127.0.0.2\r\nContent-Length: 3\r\n\r\nabc"},
        {"blanks around the length", post + "Content-Length:  3 \r\n\r\nabc",
         "Host: 127.0.0.2\r\nContent-Length:  3 \r\n\r\nabc"},
        {"the same length twice", post + "Content-Length: 3\r\nX-B: b\r\nContent-Length: 3\r\n\r\nabc",
         "Host: 127.0.0.2\r\nContent-Length: 3\r\nX-B: b\r\n\r\nabc"},
        {"chunked alone, in any case", post + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "Host: 127.0.0.2\r\nContent-Length: 3\r\n\r\nabc"},
        {"a tab in a value, a zero length", post + "X-T:\tv\tw\r\nContent-Length: 0\r\n\r\n",
         "Host: 127.0.0.2\r\nX-T:\tv\tw\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto &c : forwarded) {
        SCOPED_TRACE(c.label);
        const size_t before = origin.seen().size();
        const std::string answer = Exchange(host.port(), c.request);
        EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
        const std::vector<std::string> seen = origin.seen();
        ASSERT_EQ(seen.size(), before + 1);
        // Compares the whole record, so a header added, dropped, changed or moved fails the row.
        // The blanks in "  3 " have to survive, the repeated length keeps its first place ahead of
        // X-B, and the chunk of 3 bytes turns into "Content-Length: 3" after the Host line.
        EXPECT_EQ(seen.back(), "POST /f HTTP/1.1\r\n" + c.want);
    }
    EXPECT_EQ(host.Stop(), 0);
}

TEST_F(ProxyHost, TheHostLineNeverCarriesTheUrlsUserPart) {
    Origin origin(answer_ok);
    Host host(dir_.path(), {"--threads", "1"});
    ASSERT_NE(host.port(), 0) << host.output();
    // The port belongs to the expected Host line, since it is not the default one for http.
    const std::string authority = "127.0.0.2:" + std::to_string(origin.port());
    // A client without a Host line names the origin only in its URL.
    for (const std::string user : {"evil@", "user:secret@", "a@b@"}) {
        SCOPED_TRACE(user);
        const size_t before = origin.seen().size();
        const std::string answer = Exchange(host.port(), "GET http://" + user + authority + "/k HTTP/1.0\r\n\r\n");
        EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
        const std::vector<std::string> seen = origin.seen();
        ASSERT_EQ(seen.size(), before + 1);
        // The origin has to see the bare authority for each form of user part. "a@b@" is the hard
        // one: a split at the first @ would leave "b@" in the Host line, so the host name has to
        // begin after the last.
        EXPECT_EQ(seen.back(), "GET /k HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    }
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(ForwardingModes, RefusesBadChunkedBodiesAndBodiesOverTheLimit) {
    Origin origin(answer_ok);
    // The limit of 1000 lies between the two bodies below: the broken chunked one is far under it
    // and fails for its form alone, the other has 2000 bytes.
    Host host(dir_.path(), Modal({"--body-limit", "1000", "--threads", "1"}));
    ASSERT_NE(host.port(), 0) << host.output();
    // The first chunk's size line is "x", which is no hexadecimal number, so the length of the
    // body cannot be known.
    const std::string bad = Exchange(host.port(), "POST " + origin.url("/x") +
                                                      " HTTP/1.1\r\nHost: o\r\nTransfer-Encoding: chunked\r\n\r\nx\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(bad.find("\r\n\r\nok"), std::string::npos) << bad;
    EXPECT_EQ(bad.rfind("HTTP/1.0 502", 0), 0u) << bad;
    // A body over the limit: the client gets the forwarding error, the origin
    // no body byte.
    const std::string big = Exchange(host.port(), "POST " + origin.url("/big") + " HTTP/1.0\r\nContent-Length: 2000\r\n\r\n" +
                                                      std::string(2000, 'b'));
    EXPECT_NE(big.find("unable to forward request"), std::string::npos) << big;
    // The origin may have seen a head or nothing at all; only body text is ruled out. Three
    // letters are searched because the path /big has a single b of its own.
    for (const std::string &seen : origin.seen()) EXPECT_EQ(seen.find("bbb"), std::string::npos) << seen;
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(ForwardingModes, HundredContinueAndExpectationFailed) {
    // Set by the test thread before it connects and read by the handler on the origin's side,
    // hence atomic. Setting it after the connect could give the handler the answer of the previous
    // round.
    std::atomic<bool> refuse{false};
    Origin origin([&](int fd, Origin &self) {
        const std::string head = read_head(fd);
        if (refuse) {
            send_text(fd, "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n");
            // Whatever comes now would be the body the origin did not want.
            self.Record(head + read_bytes(fd, 1, 2000));
            return;
        }
        // Goes out before the body is read. The client may hold its body back until it sees this,
        // so reading first would make each side wait for the other.
        send_text(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        self.Record(head + read_bytes(fd, content_length(head)));
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    });
    Host host(dir_.path(), Modal({}));
    ASSERT_NE(host.port(), 0) << host.output();
    const std::string head = "POST " + origin.url("/e") + " HTTP/1.1\r\nHost: o\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
    // The order matters for the counts below: the accepted round leaves record 1 and the refused
    // round adds record 2.
    for (const bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "417" : "100");
        refuse = refusing;
        // A socket of its own, since the body has to go out between two reads of the answer, which
        // a single exchange of one text cannot do.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(host.port()));
        ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target), 0);
        send_text(fd, head);
        std::string answer;
        if (!refusing) {
            // As curl does: the body goes after the interim answer, or after
            // a second without one (a loaded machine may delay the origin).
            if (readable(fd, 1000)) answer = read_head(fd);
            send_text(fd, "body");
        }
        // Reads until the host closes, so answer ends up holding everything the client was sent,
        // the 100 in front of the 200.
        while (readable(fd, 30000)) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        if (refusing) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 417 ", 0), 0u) << answer;
            // Counts the record of the first round as well, so back() is the one made after the
            // 417.
            const std::vector<std::string> seen = origin.WaitSeen(2);
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen.back().find("body"), std::string::npos) << "no body byte after the 417";
        } else {
            // The interim answer has to come first and has to be passed on to the client; the
            // final one follows in the same stream.
            EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << answer;
            EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
            EXPECT_NE(answer.find("\r\n\r\ndone"), std::string::npos) << answer;
            const std::vector<std::string> seen = origin.WaitSeen(1);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_NE(seen.back().find("\r\n\r\nbody"), std::string::npos) << seen.back();
        }
    }
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(ForwardingModes, ErrorAnswersNameTheCauseAndEscapeTheUrl) {
    proxyhost_test::ScriptedResolver resolver(dir_.path());
    ASSERT_TRUE(resolver.running()) << resolver.output();
    // Takes the request and then returns, so its connection closes without one byte of an answer.
    Origin silent([](int fd, Origin &) { read_head(fd); });
    // Borrows a free port from an origin that is gone when the lambda returns. Nothing listens
    // there any more, so a connect is refused; errno 111 in the table is ECONNREFUSED on Linux.
    const int closed_port = [] {
        Origin gone([](int, Origin &) {});
        return gone.port();
    }();
    struct Case {
        const char *label;
        std::vector<std::string> options;
        std::string url;
        std::string status;
        std::vector<std::string> want;
    };
    // The status depends on the mode as well as on the cause: a failing resolver and an origin
    // that closes without data give 504 from a forward proxy and 400 from a reverse proxy, while
    // an unknown host gives 400 from both. The https row aims at the silent origin's open port, so
    // that a refused connect cannot be its cause.
    const Case cases[] = {
        {"unknown host", {}, "http://no-such-host.invalid/x", "400", {"not recognized or host not found"}},
        {"unknown host, reverse proxy", {"--reverse-proxy"}, "http://no-such-host.invalid/x", "400",
         {"not recognized or host not found"}},
        // The name server fails for now: no answer either way, which the proxy may get later.
        {"resolver failure", {}, "http://temporary.invalid/x", "504",
         {"Proxy Error: Unable to Resolve host name &quot;temporary.invalid&quot; - URL"}},
        {"resolver failure, reverse proxy", {"--reverse-proxy"}, "http://temporary.invalid/x", "400",
         {"Unable to Resolve host name &quot;temporary.invalid&quot;"}},
        {"refused", {}, "http://127.0.0.2:" + std::to_string(closed_port) + "/x", "504", {"errno: 111"}},
        {"closed without data", {}, silent.url("/x"), "504", {"Proxy Server Time out"}},
        {"closed without data, reverse proxy", {"--reverse-proxy"}, silent.url("/x"), "400",
         {"Remote host did not send any data"}},
        {"https without SSL", {}, "https://127.0.0.2:" + std::to_string(silent.port()) + "/x", "504",
         {"SSL Handshake with upstream server failed", "Reason &quot;Invalid tro env or SSL Handle was passed&quot;"}},
        {"a script in the URL", {}, "http://127.0.0.2:" + std::to_string(closed_port) + "/<script>alert(1)</script>",
         "504", {"/&lt;script&gt;alert(1)&lt;/script&gt;"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A new host for each row, because the options differ and are given at its start; it is
        // stopped before the next row starts one.
        Host host(dir_.path(), Modal(c.options));
        ASSERT_NE(host.port(), 0) << host.output();
        const std::string answer = Exchange(host.port(), "GET " + c.url + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.0 " + c.status + " ", 0), 0u) << answer;
        EXPECT_NE(answer.find("Content-Type: text/html\r\n"), std::string::npos) << answer;
        for (const std::string &part : c.want) EXPECT_NE(answer.find(part), std::string::npos) << part << " in\n" << answer;
        // The error page is text/html and repeats the URL, so a raw tag from the client would
        // become live markup. The row with the script has to show it as &lt;script&gt; instead.
        EXPECT_EQ(answer.find("<script>"), std::string::npos);
        EXPECT_EQ(host.Stop(), 0);
    }
}

class NginxForwarding : public ProxyHost {
protected:
    void SetUp() override {
        ProxyHost::SetUp();
        // A skip in the base class returns only from the base's own SetUp. Without this check the
        // code below would go on to start nginx for a test that is already skipped.
        if (IsSkipped()) return;
        StartNginx();
        rez_test::WriteWholeFile(dir_.File("www/small.txt"), "small file\n");
    }
    // The nginx connection number of each request of the path, in order.
    // nginx logs a request after its answer went, so a client can be done
    // before the line is there: waits (30 s at most) for expected lines.
    std::vector<std::string> Connections(const std::string &path, size_t expected) {
        std::vector<std::string> numbers;
        for (int tries = 0; tries < 300; ++tries) {
            // Each try reads the log from its beginning again, so the numbers of the previous try
            // have to go or they would count twice.
            numbers.clear();
            std::istringstream lines(rez_test::ReadWholeFile(dir_.File("nginx/nginx-connections.log")));
            // A line counts when it starts with the path and a blank, which keeps /small.txt apart
            // from longer names. The number is the next field: for "/small.txt 7 ..." the path has
            // 10 characters, the field starts at 11, the next blank is at 12, and 12 - 10 - 1
            // gives a length of 1.
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(path + " ", 0) == 0)
                    numbers.push_back(line.substr(path.size() + 1, line.find(' ', path.size() + 1) - path.size() - 1));
            // After the last try a list that is too short comes back as it is; tests compare its
            // size before they use the entries.
            if (numbers.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return numbers;
    }
};

TEST_F(NginxForwarding, ForwardingTracesUnderHttpAndCookieRewritingUnderProxy) {
    rez_test::WriteWholeFile(dir_.File("www/cookie.txt"), "with a cookie\n");
    // The running nginx has to be gone before its successor starts, because both use the same
    // directory. The assignment alone would build the new one first and destroy the old one after.
    nginx_.reset();
    nginx_ = std::make_unique<peers::NginxOrigin>(dir_.File("nginx"), dir_.File("www"), "127.0.0.2", 0,
                                                  "    location /cookie.txt { add_header Set-Cookie \"a=1; Domain=back.internal\"; }\n");
    ASSERT_TRUE(nginx_->running());
    for (const std::string module : {"http", "proxy"}) {
        SCOPED_TRACE(module);
        // One trace file for each module, so lines of the first round cannot satisfy or spoil the
        // checks of the second.
        const std::string trace = dir_.File(module + "-trace.log");
        Host host(dir_.path(), {"--pooling", "--cookie-domain", "back.internal=www.example.com", "--trace", trace,
                                "--trace-modules", module, "--trace-level", "66"});
        ASSERT_NE(host.port(), 0) << host.output();
        const rez_test::ChildResult got = Curl(host, {"-i", Url("/cookie.txt")});
        // Holds in both rounds: the module chosen for the trace changes what is logged, not
        // whether the cookie's domain is rewritten.
        EXPECT_NE(got.out.find("Set-Cookie: a=1; Domain=www.example.com"), std::string::npos) << got.out;
        EXPECT_EQ(host.Stop(), 0);
        // Read after the host has stopped, when it can add no more lines.
        const std::string lines = rez_test::ReadWholeFile(trace);
        // Used as the expected value of the searches below, which makes them check both ways: the
        // forwarder's lines have to be present under "http" and absent under "proxy", and the
        // cookie line the other way round.
        const bool http = module == "http";
        // The origin connection, the request and the pool are the forwarder's.
        for (const char *line : {"HTTP Proxy.. Direct access for ", "HTTP Proxy.. connected, socket ", "HTTP Proxy.. Tx: GET /cookie.txt",
                                 "Conn Pool... Trying to add socket "})
            EXPECT_EQ(lines.find(line) != std::string::npos, http) << line << " in\n" << lines.substr(0, 4000);
        EXPECT_EQ(lines.find("RW Cookie... There is a match, rewrite cookie Domain.") != std::string::npos, !http)
            << lines.substr(0, 4000);
    }
}

class NginxModes : public InBothModes<NginxForwarding> {};
INSTANTIATE_TEST_SUITE_P(, NginxModes, ::testing::Bool(), ModeName);

// The host's established connections to the port, as ss lists them.
int established_to(int port) {
    // -H drops the heading and -n keeps the ports as numbers, so every line of output is one
    // connection and counting line ends counts connections. The dport filter picks the side that
    // connected to the port, not the side that accepted.
    const rez_test::ChildResult listed =
        rez_test::RunChild({"ss", "-Htn", "state", "established", "dport", "=", ":" + std::to_string(port)});
    return static_cast<int>(std::count(listed.out.begin(), listed.out.end(), '\n'));
}

TEST_P(NginxModes, AClientSessionKeepsItsOriginConnectionAndEndsIt) {
    Host host(dir_.path(), Modal({"--threads", "4", "--parse"}));
    ASSERT_NE(host.port(), 0) << host.output();
    // Requests that come together on one client connection share one origin connection.
    const std::string get = "GET " + Url("/small.txt") + " HTTP/1.1\r\nHost: 127.0.0.2\r\n";
    // Both requests go out in one piece. Only the second asks for a close, which ends the exchange
    // after two answers.
    const std::string both = Exchange(host.port(), get + "\r\n" + get + "Connection: close\r\n\r\n");
    EXPECT_EQ(count_of(both, "\r\n\r\nsmall file\n"), 2) << both;
    // Every later client gets one of its own: none is left over from another.
    for (int i = 0; i < 3; ++i) {
        const rez_test::ChildResult got = Curl(host, {Url("/small.txt")});
        ASSERT_EQ(got.exit_status, 0) << got.err;
        EXPECT_EQ(got.out, "small file\n");
    }
    // Two requests sent together and three curl runs make five lines.
    const std::vector<std::string> connections = Connections("/small.txt", 5);
    ASSERT_EQ(connections.size(), 5u);
    EXPECT_EQ(connections[0], connections[1]);
    // One connection shared by the first two requests and one for each of the three curl runs:
    // four different numbers among five.
    EXPECT_EQ(std::set<std::string>(connections.begin(), connections.end()).size(), 4u);
    // And no origin connection outlives its client's session.
    int left = -1;
    // Asked while the host still runs, since its end would close the connections anyway. The loop
    // stops at the first 0, or after 300 tries of 100 ms with the last count in left.
    for (int tries = 0; tries < 300 && (left = established_to(nginx_->port())) != 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(NginxModes, PersistMappingKeepsTheOriginConnectionWithItsClient) {
    rez_test::WriteWholeFile(dir_.File("www/second.txt"), "second\n");
    // With a single worker both clients meet the same one, so a connection that stayed with the
    // worker would carry the second client too. Different numbers then show that it belongs to the
    // client.
    Host host(dir_.path(), Modal({"--threads", "1", "--parse", "--persist-mapping"}));
    ASSERT_NE(host.port(), 0) << host.output();
    // Two requests on one kept-alive client connection share an origin
    // connection; the next client connection gets one of its own.
    const rez_test::ChildResult both = Curl(host, {Url("/small.txt"), Url("/second.txt")});
    ASSERT_EQ(both.exit_status, 0) << both.err;
    EXPECT_EQ(both.out, "small file\nsecond\n");
    const rez_test::ChildResult next = Curl(host, {Url("/small.txt")});
    EXPECT_EQ(next.out, "small file\n");
    const std::vector<std::string> small = Connections("/small.txt", 2);
    const std::vector<std::string> second = Connections("/second.txt", 1);
    ASSERT_EQ(small.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    // The first run's two requests share a number although their paths differ, and small[1], from
    // the second run, must not repeat it.
    EXPECT_EQ(small[0], second[0]);
    EXPECT_NE(small[0], small[1]);
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(NginxModes, AnHttp09ClientGetsTheBodyAloneAndTimingIsReported) {
    Host host(dir_.path(), Modal({"--timing-header", "X-T", "--parse"}));
    ASSERT_NE(host.port(), 0) << host.output();
    // A request line without a version is HTTP/0.9, which knows neither status line nor headers.
    // The comparison is therefore with the whole answer, not a search in it.
    EXPECT_EQ(Exchange(host.port(), "GET " + Url("/small.txt") + "\r\n"), "small file\n");
    const std::string answer = Exchange(host.port(), "GET " + Url("/small.txt") + " HTTP/1.0\r\n\r\n");
    // The pattern asks for at least seven digits after "t=" and at least one after "D=", as the
    // values themselves change with each run.
    EXPECT_TRUE(std::regex_search(answer, std::regex("\r\nX-T: t=[0-9]+[0-9]{6} D=[0-9]+\r\n"))) << answer;
    EXPECT_NE(answer.find("\r\n\r\nsmall file\n"), std::string::npos);
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(NginxModes, PoolingSharesConnectionsAndParksElevenOfTwelve) {
    // Twelve slow answers at once need twelve origin connections (six
    // seconds each, so that they overlap even when clients start late).
    rez_test::WriteWholeFile(dir_.File("www/slow.bin"), std::string(48 * 1024, 's'));
    nginx_.reset();
    nginx_ = std::make_unique<peers::NginxOrigin>(dir_.File("nginx"), dir_.File("www"), "127.0.0.2", 0,
                                                  "    location /slow.bin { limit_rate 8k; }\n");
    ASSERT_TRUE(nginx_->running());
    // As many threads as clients, so that no request has to wait for a worker and all twelve
    // origin connections are open together.
    Host host(dir_.path(), Modal({"--pooling", "--threads", "12", "--trace", dir_.File("trace.log"), "--trace-modules", "http",
                            "--trace-level", "66"}));
    ASSERT_NE(host.port(), 0) << host.output();
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < 12; ++i)
        clients.emplace_back([&] {
            const rez_test::ChildResult got = Curl(host, {Url("/slow.bin")});
            // Counts only complete bodies. The threads just count, and the one check follows after
            // they have joined.
            if (got.exit_status == 0 && got.out.size() == 48 * 1024) good.fetch_add(1);
        });
    for (std::thread &client : clients) client.join();
    EXPECT_EQ(good.load(), 12);
    // A worker hands its origin connection back after its client has the whole
    // answer, and traces what the pool did with it once the pool lets go: wait
    // until all twelve outcomes are written.
    const auto outcomes = [](const std::string &trace) {
        return count_of(trace, "Conn Pool... Added socket ") + count_of(trace, "because of MaxSocketPerServer limit");
    };
    std::string trace = Log("trace.log");
    for (int tries = 0; tries < 300 && outcomes(trace) < 12; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        trace = Log("trace.log");
    }
    // Eleven parked and one turned away account for all twelve. Checked one by one, since the wait
    // above looks only at the sum.
    EXPECT_EQ(count_of(trace, "Conn Pool... Added socket "), 11) << trace.substr(0, 4000);
    EXPECT_EQ(count_of(trace, "because of MaxSocketPerServer limit"), 1);
    // The next request on any thread takes a parked connection.
    const rez_test::ChildResult again = Curl(host, {Url("/small.txt")});
    EXPECT_EQ(again.out, "small file\n");
    const std::vector<std::string> slow = Connections("/slow.bin", 12);
    const std::vector<std::string> small = Connections("/small.txt", 1);
    ASSERT_EQ(small.size(), 1u);
    // nginx gives each connection a number of its own, so finding this one among the twelve slow
    // ones proves that it was reused; a new connection would have a number not in the list.
    EXPECT_NE(std::find(slow.begin(), slow.end(), small[0]), slow.end()) << "a pooled connection served it";
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(NginxModes, TheCollectorClosesIdlePooledConnections) {
    // Low idle and collecting values bring the collector's run well within the wait of 60 s below.
    Host host(dir_.path(), Modal({"--pooling", "--pool-idle", "1", "--pool-collect", "1", "--trace", dir_.File("trace.log"),
                            "--trace-modules", "http", "--trace-level", "66"}));
    ASSERT_NE(host.port(), 0) << host.output();
    ASSERT_EQ(Curl(host, {Url("/small.txt")}).out, "small file\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log("trace.log").find("Conn Pool... GC Removing sockets") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop also ends at the deadline, so the trace is searched once more to tell the two
    // apart.
    EXPECT_NE(Log("trace.log").find("Conn Pool... GC Removing sockets"), std::string::npos);
    // After the collector, the next request needs a new origin connection.
    ASSERT_EQ(Curl(host, {Url("/small.txt")}).out, "small file\n");
    const std::vector<std::string> connections = Connections("/small.txt", 2);
    ASSERT_EQ(connections.size(), 2u);
    // The same number twice would mean that the second request still found the first connection in
    // the pool.
    EXPECT_NE(connections[0], connections[1]);
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(NginxModes, AKeptAliveClientConnectionCarriesSeveralRequests) {
    rez_test::WriteWholeFile(dir_.File("www/b.txt"), "second\n");
    Host host(dir_.path(), Modal({"--parse", "--threads", "2"}));
    ASSERT_NE(host.port(), 0) << host.output();
    // A connection held by the test itself, because each answer has to be read before the next
    // request is written.
    Client client(host.port());
    ASSERT_TRUE(client.connected());
    const std::string get_small = "GET " + Url("/small.txt") + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n";
    const std::string get_b = "GET " + Url("/b.txt") + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n";
    // One after the other (the connection waits in the poll threads between
    // them), then three at once.
    for (const std::string &request : {get_small, get_b}) {
        client.Send(request);
        const std::string answer = client.Answer();
        EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find(request == get_b ? "\r\n\r\nsecond\n" : "\r\n\r\nsmall file\n"), std::string::npos) << answer;
    }
    // Three requests in one write. The answers have to come back in the order of the requests, and
    // the last request asks for the close that Closed() then checks.
    client.Send(get_b + get_small + "GET " + Url("/b.txt") + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
    EXPECT_NE(client.Answer().find("\r\n\r\nsecond\n"), std::string::npos);
    EXPECT_NE(client.Answer().find("\r\n\r\nsmall file\n"), std::string::npos);
    const std::string last = client.Answer();
    EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
    EXPECT_NE(last.find("\r\n\r\nsecond\n"), std::string::npos) << last;
    EXPECT_TRUE(client.Closed());
    EXPECT_EQ(host.Stop(), 0);
    // Five requests in the access log, all from the one client port.
    std::istringstream lines(Log("access.log"));
    std::set<std::string> ports;
    int count = 0;
    // The key is the line up to its second blank, the first two fields: "a b c" gives "a b". The
    // set keeps each pair once, while count goes up for every line.
    for (std::string line; std::getline(lines, line); ++count) ports.insert(line.substr(0, line.find(' ', line.find(' ') + 1)));
    // Two requests one after the other and three at once. A lost request changes the count, a
    // second client connection changes the size of the set.
    EXPECT_EQ(count, 5) << Log("access.log");
    EXPECT_EQ(ports.size(), 1u) << Log("access.log");
}

// 20971520 is 20 * 1024 * 1024. Random content makes the hash tell of any block lost, repeated or
// moved, which a file of equal bytes could hide.
TEST_P(NginxModes, TwentyMiBArriveIntact) {
    ASSERT_EQ(rez_test::RunChild({"head", "-c", "20971520", "/dev/urandom"},
                                 {std::nullopt, {}, "", "/dev/null", dir_.File("www/big.bin"), 60000})
                  .exit_status,
              0);
    Host host(dir_.path(), Modal({}));
    ASSERT_NE(host.port(), 0) << host.output();
    const rez_test::ChildResult big = Curl(host, {"-o", dir_.File("got.bin"), Url("/big.bin")});
    ASSERT_EQ(big.exit_status, 0) << big.err;
    EXPECT_EQ(proxyhost_test::Sha256Of(dir_.File("got.bin")), proxyhost_test::Sha256Of(dir_.File("www/big.bin")));
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(NginxModes, ManyParallelClientsOnFewWorkers) {
    // 32 kept-alive clients share 3 workers, so a worker that stayed with a client between its two
    // requests would leave the others waiting.
    Host host(dir_.path(), Modal({"--threads", "3", "--parse"}));
    ASSERT_NE(host.port(), 0) << host.output();
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i)
        clients.emplace_back([&] {
            // Each client asks twice on its connection.
            Client client(host.port());
            const std::string request = "GET " + Url("/small.txt") + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n";
            // A client that could not connect skips both rounds, which then shows as a smaller
            // total.
            for (int round = 0; round < 2 && client.connected(); ++round) {
                client.Send(request);
                if (client.Answer().find("\r\n\r\nsmall file\n") != std::string::npos) served.fetch_add(1);
            }
        });
    for (std::thread &client : clients) client.join();
    // 32 clients with 2 answers each.
    EXPECT_EQ(served.load(), 64);
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(ForwardingModes, AStaleReusedConnectionIsRetriedOnceOnANewOne) {
    std::atomic<int> connection{0};
    Origin origin([&](int fd, Origin &self) {
        // Fixed for the life of this connection, and put into both the record and the answer, so
        // each side can tell which connection carried a request. The answer is "c" and one digit,
        // which fits its length of 2 up to connection 9.
        const int number = ++connection;
        for (;;) {
            const std::string head = read_head(fd);
            if (head.empty()) return;
            self.Record(std::to_string(number) + " " + head);
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nc" + std::to_string(number));
            // The first connection goes away after its first answer, as an
            // origin dropping idle kept-alive connections does.
            if (number == 1) return;
        }
    });
    Host host(dir_.path(), Modal({"--threads", "1", "--parse"}));
    ASSERT_NE(host.port(), 0) << host.output();
    // Three requests on one client connection: the second finds the first
    // origin connection gone and goes again on a new one, which the third reuses.
    auto get = [&](const std::string &path, bool last) {
        return "GET " + origin.url(path) + " HTTP/1.1\r\nHost: 127.0.0.2\r\n" + (last ? "Connection: close\r\n" : "") + "\r\n";
    };
    // Only the last request asks for a close, so all three stay on one client connection.
    const std::string answers = Exchange(host.port(), get("/1", false) + get("/2", false) + get("/3", true));
    const size_t first = answers.find("\r\n\r\nc1");
    // Searched from the first answer on, so the order counts. If "c1" is missing, first is npos
    // and this search finds nothing either.
    const size_t second = answers.find("\r\n\r\nc2", first);
    EXPECT_NE(first, std::string::npos) << answers;
    ASSERT_NE(second, std::string::npos) << answers;
    EXPECT_NE(answers.find("\r\n\r\nc2", second + 1), std::string::npos) << "the second connection is kept: " << answers;
    const std::vector<std::string> seen = origin.WaitSeen(3);
    // Exactly three: /1 on connection 1, then /2 and /3 on connection 2. A fourth record would
    // mean that a request reached the origin twice.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].rfind("2 GET /2 ", 0), 0u) << seen[1];
    EXPECT_EQ(seen[2].rfind("2 GET /3 ", 0), 0u) << seen[2];
    EXPECT_EQ(host.Stop(), 0);
}

TEST_P(ForwardingModes, ASlowOriginsAnswerArrivesWhole) {
    Origin origin([](int fd, Origin &self) {
        self.Record(read_head(fd));
        // The answer comes late, and in two parts.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The head goes alone and promises 10 bytes, the length of "slow reply". A host that took
        // the pause for the end of the answer would pass on an empty body.
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        send_text(fd, "slow reply");
    });
    Host host(dir_.path(), Modal({"--trace", dir_.File("trace.log"), "--trace-modules", "scm", "--trace-level", "66"}));
    ASSERT_NE(host.port(), 0) << host.output();
    const std::string answer = Exchange(host.port(), "GET " + origin.url("/slow") + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nslow reply"), std::string::npos) << answer;
    EXPECT_EQ(host.Stop(), 0);
    // Only connection management splits the load, and it waits off the worker.
    const std::string trace = Log("trace.log");
    // Compared with the mode, so the split has to show in the trace under connection management
    // and must not show without it.
    EXPECT_EQ(trace.find("scm...... put req handler with socket") != std::string::npos, GetParam()) << trace;
    EXPECT_EQ(trace.find("waits for socket") != std::string::npos, GetParam()) << trace;
}

TEST_F(ProxyHost, UnderConnectionManagementAWaitingAnswerHoldsNoWorker) {
    // Six answers held back until all six requests reach the origin: two
    // workers get there only when no worker waits for an answer.
    peers::AnnouncingProcess origin({PYTHON3_BINARY, HELD_ORIGIN, "127.0.0.2", "6"}, dir_.File("origin.txt"), "port ");
    ASSERT_NE(origin.port(), 0) << origin.output();
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port());
    // Six requests on two workers: if each worker waited for its answer, only two would reach the
    // origin and the count of six would not be met.
    Host host(dir_.path(), {"--connmgmt", "--threads", "2"});
    ASSERT_NE(host.port(), 0) << host.output();
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i)
        clients.emplace_back([&, i] {
            // i is captured by value because the loop goes on to change it while the threads
            // start; it gives each request a path of its own.
            const std::string answer = Exchange(host.port(), "GET " + url + "/h" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
            if (answer.find("\r\n\r\nheld ok") != std::string::npos) served.fetch_add(1);
        });
    for (std::thread &client : clients) client.join();
    EXPECT_EQ(served.load(), 6);
    // The six answers alone do not tell why the origin let them go, so it is asked afterwards and
    // has to name the count.
    const std::string reason = Exchange(host.port(), "GET " + url + "/release-reason HTTP/1.0\r\n\r\n");
    EXPECT_NE(reason.find("\r\n\r\ncount"), std::string::npos) << reason;
    EXPECT_EQ(host.Stop(), 0);
}

}  // namespace

namespace {

class Upstreams : public NginxForwarding {
protected:
    void SetUp() override {
        NginxForwarding::SetUp();
        if (IsSkipped()) return;
        ::mkdir(dir_.File("squid").c_str(), 0777);
        ::mkdir(dir_.File("tiny").c_str(), 0777);
        squid_ = std::make_unique<peers::SquidProxy>(dir_.File("squid"), "127.0.0.3");
        ASSERT_TRUE(squid_->running()) << rez_test::ReadWholeFile(dir_.File("squid/cache.log"));
        tiny_ = std::make_unique<peers::TinyProxy>(dir_.File("tiny"), "127.0.0.4");
        ASSERT_TRUE(tiny_->running()) << rez_test::ReadWholeFile(dir_.File("tiny/tinyproxy-stdout.log"));
    }
    std::string Squid() const { return "http://127.0.0.3:" + std::to_string(squid_->port()) + "/"; }
    std::string Tiny() const { return "http://127.0.0.4:" + std::to_string(tiny_->port()) + "/"; }
    std::string SquidLog() { return rez_test::ReadWholeFile(dir_.File("squid/access.log")); }
    std::string TinyLog() { return rez_test::ReadWholeFile(dir_.File("tiny/tinyproxy.log")); }
    // Writes a file whose text is its own path, so the body proves that the right file came,
    // whichever way it took. Tests use a new path for each request, since the path is also what
    // they look for in the logs. It has to begin with a slash.
    std::string Get(const Host &host, const std::string &path) {
        rez_test::WriteWholeFile(dir_.File("www" + path), "at " + path + "\n");
        const rez_test::ChildResult got = Curl(host, {Url(path)});
        EXPECT_EQ(got.out, "at " + path + "\n") << got.err;
        return got.out;
    }
    // squid writes its log lines in batches: wait for the line.
    bool SquidSaw(const std::string &path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // squid logs the absolute URL, so the search includes the origin's address and port.
            if (SquidLog().find(Url(path)) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::unique_ptr<peers::SquidProxy> squid_;
    std::unique_ptr<peers::TinyProxy> tiny_;
};

TEST_F(Upstreams, DefaultChainsNoProxyAndRoundRobin) {
    {
        Host host(dir_.path(), {"--proxy-default", Squid(), "--no-proxy", "127.0.0.9, example.com"});
        ASSERT_NE(host.port(), 0) << host.output();
        Get(host, "/default.txt");
        EXPECT_TRUE(SquidSaw("/default.txt")) << SquidLog();
        EXPECT_EQ(host.Stop(), 0);
    }
    {
        // The chain names the origin with its port: through tinyproxy; the
        // no-proxy list sends the origin's address direct.
        Host chained(dir_.path(), {"--proxy-default", Squid(), "--proxy-chain",
                                   Tiny() + " 127.0.0.2:" + std::to_string(nginx_->port())});
        ASSERT_NE(chained.port(), 0);
        Get(chained, "/chained.txt");
        EXPECT_NE(TinyLog().find("/chained.txt"), std::string::npos) << TinyLog();
        EXPECT_EQ(chained.Stop(), 0);
        // The same default proxy, now with the origin's own address on the list, so the request
        // must show up in neither log.
        Host direct(dir_.path(), {"--proxy-default", Squid(), "--no-proxy", "127.0.0.2"});
        ASSERT_NE(direct.port(), 0);
        Get(direct, "/direct.txt");
        EXPECT_EQ(TinyLog().find("/direct.txt"), std::string::npos);
        EXPECT_FALSE(SquidSaw("/direct.txt"));
        EXPECT_EQ(direct.Stop(), 0);
    }
    {
        // One worker and four requests in turn make the order predictable: squid gets /r1 and /r3,
        // tinyproxy /r2 and /r4.
        Host host(dir_.path(), {"--round-robin", Squid() + " " + Tiny(), "--threads", "1"});
        ASSERT_NE(host.port(), 0);
        for (const char *path : {"/r1.txt", "/r2.txt", "/r3.txt", "/r4.txt"}) Get(host, path);
        EXPECT_TRUE(SquidSaw("/r1.txt"));
        EXPECT_TRUE(SquidSaw("/r3.txt"));
        EXPECT_NE(TinyLog().find("/r2.txt"), std::string::npos) << TinyLog();
        EXPECT_NE(TinyLog().find("/r4.txt"), std::string::npos);
        // Shows that the requests alternate instead of going through both proxies.
        EXPECT_EQ(TinyLog().find("/r1.txt"), std::string::npos);
        EXPECT_EQ(host.Stop(), 0);
    }
}

}  // namespace
