// The proxy host end to end, in a private network namespace: nginx as the
// origin, danted as the SOCKS 4 server, scripted origins, curl and raw
// clients. Each test runs in its own process (CTest).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "peers/private_network.h"
#include "peers/scripted_origin.h"
#include "peers/socks_recorder.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

#include "proxyhost_fixture.h"

namespace {

using peers::ScriptedOrigin;
using proxyhost_test::Host;
using proxyhost_test::ProxyHost;
using proxyhost_test::Exchange;

// Starts the proxy host as a program of its own and judges it by the bytes clients get back, the
// requests the origins record and the logs left in dir_. Each test brings up its origin and other
// peers first, because their ports go into the URLs and options. It then constructs a Host, whose
// nonzero port() shows that it listens, and sends requests through Curl or through Exchange, which
// works on a raw connection. Stop() has to return 0 at the end, so a host that answers correctly
// but shuts down badly still fails.
TEST_F(ProxyHost, WithoutPluginHeadersTheOriginsBytesArriveUnchanged) {
    StartNginx();
    rez_test::WriteWholeFile(dir_.File("www/small.txt"), "small file\n");
    // 20971520 bytes are 20 MiB. Random content makes a lost, repeated or swapped piece change the
    // digest compared below, which a file of equal bytes would hide.
    ASSERT_EQ(rez_test::RunChild({"head", "-c", "20971520", "/dev/urandom"}, {std::nullopt, {}, "", "/dev/null",
                                                                              dir_.File("www/big.bin"), 60000})
                  .exit_status,
              0);
    // The option list is empty, without --parse and --add-header, so the host has no reason to
    // rewrite the response head.
    Host host(dir_.path(), {});
    ASSERT_NE(host.port(), 0) << host.output();
    const rez_test::ChildResult small = Curl(host, {"-i", Url("/small.txt")});
    ASSERT_EQ(small.exit_status, 0) << small.err;
    // The status line and headers are nginx's own, byte for byte.
    EXPECT_EQ(small.out.rfind("HTTP/1.1 200 OK\r\nServer: nginx", 0), 0u) << small.out;
    // The body has to follow the blank line directly: a byte slipped in between head and body
    // breaks this match.
    EXPECT_NE(small.out.find("\r\n\r\nsmall file\n"), std::string::npos);
    const rez_test::ChildResult big = Curl(host, {"-o", dir_.File("got.bin"), Url("/big.bin")});
    ASSERT_EQ(big.exit_status, 0) << big.err;
    // Comparing digests keeps a failure message to two short strings instead of 20 MiB of binary
    // data.
    EXPECT_EQ(proxyhost_test::Sha256Of(dir_.File("got.bin")), proxyhost_test::Sha256Of(dir_.File("www/big.bin")));
    EXPECT_EQ(host.Stop(), 0) << "SIGTERM ends the host with 0";
    EXPECT_NE(Log("access.log").find("127.0.0.1 "), std::string::npos);
    // The logged request line holds the full URL, as a client sends it to a proxy, and not just
    // the path the origin sees.
    EXPECT_NE(Log("access.log").find(" 127.0.0.1 \"GET " + Url("/big.bin") + " HTTP/1.1\" 200"), std::string::npos)
        << Log("access.log");
}

// Runs every response through a host that is given the same four plug-in headers. Which of them
// reach the client depends on the header: Server replaces the origin's, Set-Cookie is added beside
// it, and Cache-Control and Via give way to lines the origin sent.
TEST_F(ProxyHost, ParseModeMergesTranslatesAndDropsStrayBodies) {
    const struct {
        const char *label;
        // The response in the pieces the origin sends. The second case breaks off after "HTTP/1.1
        // 2", so the status is unknown until the next piece is read.
        std::vector<std::string> pieces;
        // Each string is searched for behind the end of the one before it. An entry starting with
        // two line ends therefore needs one more header line after the last one matched, whose own
        // line end is already used up. The HTTP/0.9 body follows the last header directly, so its
        // entry starts with a single line end.
        std::vector<std::string> want_in_order;
        // Strings that may appear nowhere in the answer, neither in the head nor in the body.
        std::vector<std::string> never;
    } cases[] = {
        {"plug-in Server replaces, the origin keeps its cache and connection lines, Set-Cookie adds",
         {"HTTP/1.1 200 OK\r\nServer: origin\r\nCache-Control: max-age=60\r\nWarning: 110 x\r\nPragma: no-cache\r\n"
          "Via: 1.0 o\r\nSet-Cookie: o=1\r\nContent-Length: 4\r\n\r\nbody"},
         {"HTTP/1.1 200 OK\r\n", "Cache-Control: max-age=60\r\n", "Warning: 110 x\r\n", "Pragma: no-cache\r\n",
          "Via: 1.0 o\r\n", "Set-Cookie: o=1\r\n", "Server: plug-in\r\n", "Set-Cookie: p=2\r\n", "\r\n\r\nbody"},
         {"Server: origin", "Cache-Control: no-store", "Via: 9.9"}},
        {"a status line split over two reads", {"HTTP/1.1 2", "03 Partial\r\nA: b\r\n\r\nxyz"},
         {"HTTP/1.1 203 Partial\r\n", "A: b\r\n", "\r\n\r\nxyz"}, {}},
        {"LF-only lines", {"HTTP/1.0 200 OK\nA: b\n\nlf body\n"}, {"HTTP/1.0 200 OK\r\n", "A: b\r\n", "\r\n\r\nlf body\n"}, {}},
        {"HTTP/0.9", {"hello without a status line\r\n"},
         {"HTTP/1.0 200 Probably OK\r\n",
          "Warning: 299 ",
          " \"Origin server sent an HTTP/0.9 response; translated to HTTP/1.x by proxy.\"\r\n",
          "Connection: close\r\n", "Cache-Control: private, no-cache\r\n", "\r\nhello without a status line\r\n"},
         {}},
        {"304 with stray bytes", {"HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\nSTRAY BYTES"},
         {"HTTP/1.1 304 Not Modified\r\n", "ETag: \"e\"\r\n"}, {"STRAY"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedOrigin origin("127.0.0.2", c.pieces);
        ASSERT_TRUE(origin.ok());
        // A fresh host for each case, so no connection or state is carried from one response to
        // the next.
        Host host(dir_.path(), {"--parse", "--add-header", "Server: plug-in", "--add-header", "Cache-Control: no-store",
                                "--add-header", "Via: 9.9", "--add-header", "Set-Cookie: p=2"});
        ASSERT_NE(host.port(), 0) << host.output();
        const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/x";
        // An HTTP/1.0 request that does not ask for keep-alive ends with the connection closing.
        // That marks the end of the bodies that come without a Content-Length.
        const std::string answer = Exchange(host.port(), "GET " + url + " HTTP/1.0\r\n\r\n");
        // The place up to which the answer is matched. The first entry of the first case is 17
        // bytes long and found at 0, so the search for the next starts at 17.
        size_t at = 0;
        for (const std::string &part : c.want_in_order) {
            const size_t found = answer.find(part, at);
            // Fatal, unlike the check of the unwanted strings: without a match there is no place
            // from which to search for the next entry.
            ASSERT_NE(found, std::string::npos) << "missing \"" << part << "\" in\n" << answer;
            at = found + part.size();
        }
        for (const std::string &part : c.never) EXPECT_EQ(answer.find(part), std::string::npos) << part << "\n" << answer;
        EXPECT_EQ(host.Stop(), 0);
    }
}

// Checks both ends of a parked connection's life: curl reuses one for its second URL, and a raw
// client that asks once and then stays silent is closed by the host.
TEST_F(ProxyHost, KeepAliveServesTwoUrlsAndClosesIdleConnections) {
    StartNginx();
    rez_test::WriteWholeFile(dir_.File("www/a.txt"), "first\n");
    rez_test::WriteWholeFile(dir_.File("www/b.txt"), "second\n");
    // Three poll threads make the choice of thread visible, since with one thread every descriptor
    // would map to 0. The connection-pool trace is what names the descriptor and its thread.
    Host host(dir_.path(), {"--parse", "--poll-threads", "3", "--keepalive", "2", "--trace", dir_.File("trace.log"),
                            "--trace-modules", "connection-pool", "--trace-level", "66"});
    ASSERT_NE(host.port(), 0) << host.output();
    // Both URLs go to one curl process, because a second process could not reuse the connection.
    // With -v the connection messages and headers go to stderr, so stdout holds the two bodies
    // alone.
    const rez_test::ChildResult both = Curl(host, {"-v", Url("/a.txt"), Url("/b.txt")});
    ASSERT_EQ(both.exit_status, 0) << both.err;
    EXPECT_EQ(both.out, "first\nsecond\n");
    EXPECT_NE(both.err.find("Re-using existing connection"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("< Connection: keep-alive"), std::string::npos);
    // The parked connection went to poll thread (descriptor mod 3).
    const std::string trace = Log("trace.log");
    const size_t at = trace.find("Adding socket ");
    ASSERT_NE(at, std::string::npos) << trace;
    int fd = -1, thread = -1;
    // Both numbers must be read before they are compared; the -1 values would otherwise stand in
    // for a trace line of another form.
    ASSERT_EQ(std::sscanf(trace.c_str() + at, "Adding socket %d -> thread %d", &fd, &thread), 2);
    // Descriptor 11, for example, belongs to thread 2, since 11 = 3 * 3 + 2.
    EXPECT_EQ(thread, fd % 3);
    // An idle HTTP/1.1 connection is closed by the host after its keep-alive time.
    const auto start = std::chrono::steady_clock::now();
    // HTTP/1.1 without "Connection: close" leaves the connection open after the answer. The read
    // has no byte limit (-1), so it ends when the host closes or when the 60000 ms are over.
    const std::string answer =
        Exchange(host.port(), "GET " + Url("/a.txt") + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n", -1, 60000);
    EXPECT_NE(answer.find("first\n"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "closed by the host, not the deadline";
    EXPECT_EQ(host.Stop(), 0);
}

// Gives the host two SOCKS servers for one origin. The first refuses and records what it was
// asked, the second is a real danted, and the client must notice nothing of the refusal.
TEST_F(ProxyHost, SocksConfRefusingServerThenDanted) {
    StartNginx();
    rez_test::WriteWholeFile(dir_.File("www/s.txt"), "through socks\n");
    // 91 is the SOCKS 4 reply code for a request rejected or failed.
    peers::SocksRecorder refusing("127.0.0.3", 1080, 91);
    ASSERT_TRUE(refusing.ok());
    ::mkdir(dir_.File("danted").c_str(), 0755);
    peers::DantedServer danted(dir_.File("danted"), "127.0.0.4");
    ASSERT_TRUE(danted.running()) << rez_test::ReadWholeFile(dir_.File("danted/danted-events.log"));
    rez_test::WriteWholeFile(dir_.File("socks.conf"),
                             "# comment\n"
                             "bogus line here\n"
                             "direct 1.2.3.4\n"
                             "sockd @=127.0.0.3,127.0.0.4 127.0.0.2 255.255.255.255 between 80\n");
    Host host(dir_.path(), {"--socks-conf", dir_.File("socks.conf")});
    ASSERT_NE(host.port(), 0) << host.output();
    const rez_test::ChildResult run = Curl(host, {Url("/s.txt")});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "through socks\n");
    // Fatal, because requests()[0] below needs at least one recorded request.
    ASSERT_TRUE(refusing.WaitForRequests(1));
    const peers::SocksRequest request = refusing.requests()[0];
    const int port = nginx_->port();
    // A SOCKS 4 CONNECT: version 4, command 1, the port with its high byte first, the four address
    // bytes, then the user id ended by a zero byte. Port 8080 would give 31 and 144, since 31 *
    // 256 + 144 = 8080.
    const std::vector<unsigned char> want = {4, 1, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xFF),
                                             127, 0, 0, 2, 'z', 'a', 'l', 0};
    EXPECT_EQ(request.raw, want);
    EXPECT_NE(rez_test::ReadWholeFile(dir_.File("nginx/nginx-access.log")).find("127.0.0.4 "), std::string::npos)
        << "nginx was reached from danted's address";
    EXPECT_EQ(host.Stop(), 0);
}

// A deny rule is answered by the host itself: the client gets 504 and no request shows up at
// nginx.
TEST_F(ProxyHost, SocksConfDenyRefusesWithoutAConnection) {
    StartNginx();
    rez_test::WriteWholeFile(dir_.File("www/d.txt"), "denied\n");
    rez_test::WriteWholeFile(dir_.File("socks.conf"), "deny 127.0.0.2 255.255.255.255\n");
    Host host(dir_.path(), {"--socks-conf", dir_.File("socks.conf")});
    ASSERT_NE(host.port(), 0) << host.output();
    // Without -f curl exits with 0 on an HTTP error too, so the status is looked for in the
    // output, where -i puts the status line.
    const rez_test::ChildResult run = Curl(host, {"-i", Url("/d.txt")});
    EXPECT_NE(run.out.find(" 504 "), std::string::npos) << run.out;
    // An empty access log shows that the request was stopped before nginx, and not that nginx's
    // answer was thrown away.
    EXPECT_EQ(rez_test::ReadWholeFile(dir_.File("nginx/nginx-access.log")), "");
    EXPECT_EQ(host.Stop(), 0);
}

TEST_F(ProxyHost, AlternatesTryTheNextServerWithThePath) {
    StartNginx();
    ::mkdir(dir_.File("www/deep").c_str(), 0755);
    rez_test::WriteWholeFile(dir_.File("www/deep/page.txt"), "from the alternate\n");
    const std::string alternates = "127.0.0.5:1 127.0.0.2:" + std::to_string(nginx_->port());
    Host host(dir_.path(), {"--alternates", alternates});
    ASSERT_NE(host.port(), 0) << host.output();
    // Names under .invalid never resolve, so the page can come only from an alternate. It lies
    // below /deep, which shows that the path of the URL is kept.
    const rez_test::ChildResult run = Curl(host, {"http://nowhere.invalid/deep/page.txt"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "from the alternate\n");
    EXPECT_EQ(host.Stop(), 0);
}

TEST_F(ProxyHost, SetCookieDomainAndJunctionRewrites) {
    // One cookie for each rule: a Domain in another letter case than the option's, a name on the
    // junction list, and a name on no list that must pass unchanged.
    ScriptedOrigin origin("127.0.0.2", {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Domain=BACK.internal; path=/\r\n"
                                        "Set-Cookie: id=7; path=/cart; expires=x\r\nSet-Cookie: other=1; path=/\r\n"
                                        "Content-Length: 2\r\n\r\nok"});
    // There is no --parse here; the cookie options alone have to make the host look into the head.
    Host host(dir_.path(), {"--cookie-domain", "back.internal=www.example.com", "--junction", "/shop",
                            "--junction-cookies", "id,sess"});
    ASSERT_NE(host.port(), 0) << host.output();
    const std::string answer =
        Exchange(host.port(), "GET http://127.0.0.2:" + std::to_string(origin.port()) + "/ HTTP/1.0\r\n\r\n");
    EXPECT_NE(answer.find("Set-Cookie: a=1; Domain=www.example.com; path=/\r\n"), std::string::npos) << answer;
    // The junction goes in front of the path, "/shop" + "/cart", and the attributes after it stay.
    // The cookie "a" above keeps path=/ because its name is not on the list.
    EXPECT_NE(answer.find("Set-Cookie: id=7; path=/shop/cart; expires=x\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Set-Cookie: other=1; path=/\r\n"), std::string::npos) << answer;
    EXPECT_EQ(host.Stop(), 0);
}

// The client leaves after part of a large body, and the origin's own count tells whether the host
// read on without it.
TEST_F(ProxyHost, CacheWriteReadsTheOriginToTheEndOnlyLateInTheTransfer) {
    // 128 MiB, or 134217728 bytes. What is left when the client leaves has to be far more than
    // socket buffers hold, or the origin could finish sending although nobody reads.
    const long total = 128L * 1024 * 1024;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
    for (const auto &[percent, read_to_end] : std::vector<std::pair<int, bool>>{{85, true}, {30, false}}) {
        SCOPED_TRACE(percent);
        ScriptedOrigin origin("127.0.0.2", {head}, total);
        Host host(dir_.path(), {"--cache-write"});
        ASSERT_NE(host.port(), 0) << host.output();
        // The last argument ends the client's read early: total / 100 is 1342177, so 85 percent is
        // 114085045 bytes and 30 percent is 40265310.
        Exchange(host.port(), "GET http://127.0.0.2:" + std::to_string(origin.port()) + "/big HTTP/1.0\r\n\r\n",
                 total / 100 * percent);
        // finished() means something only once the origin's connection is over; asked earlier, it
        // could be false for a transfer still under way.
        ASSERT_TRUE(origin.WaitForConnectionEnd(180000));
        EXPECT_EQ(origin.finished(), read_to_end) << "sent " << origin.sent() << " of " << total;
        EXPECT_EQ(host.Stop(), 0);
    }
}

TEST_F(ProxyHost, ParallelClientsUnderParanoiaFoldedHeadersAndALongRequestLine) {
    ScriptedOrigin origin("127.0.0.2", {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nyes"});
    // Four workers for 24 clients, so connections have to wait for a worker and workers are used
    // again.
    Host host(dir_.path(), {"--threads", "4", "--paranoia", "--parse"});
    ASSERT_NE(host.port(), 0) << host.output();
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/p";
    // Counted from 24 threads at once, hence atomic. The threads hold references to it, to url and
    // to host, so they are joined before any of these is read or goes away.
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 24; ++i)
        clients.emplace_back([&] {
            if (Exchange(host.port(), "GET " + url + " HTTP/1.0\r\nX-Fold: a\r\n  b\r\n\r\n").find("\r\n\r\nyes") !=
                std::string::npos)
                served.fetch_add(1);
        });
    for (std::thread &client : clients) client.join();
    EXPECT_EQ(served.load(), 24);
    const std::vector<std::string> requests = origin.requests();
    ASSERT_FALSE(requests.empty());
    // Unfolding drops the line end and keeps the blanks of the second line: "a" and "  b" become
    // "a  b".
    EXPECT_NE(requests[0].find("X-Fold: a  b\r\n"), std::string::npos) << "unfolded:\n" << requests[0];
    // The forwarder speaks HTTP/1.1 to the origin with the path and the Host
    // the client's URL named; the connection to the origin stays open.
    EXPECT_EQ(requests[0].rfind("GET /p HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Host: 127.0.0.2:" + std::to_string(origin.port()) + "\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].find("Connection:"), std::string::npos) << requests[0];
    const std::string long_answer = Exchange(host.port(), "GET http://127.0.0.2/" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n");
    // Two outcomes are allowed for the 20000-letter path: the connection closes without an answer,
    // or the host sends a 4xx status itself.
    EXPECT_TRUE(long_answer.empty() || long_answer.rfind("HTTP/1.0 4", 0) == 0) << long_answer.substr(0, 200);
    EXPECT_NE(Exchange(host.port(), "GET " + url + " HTTP/1.0\r\n\r\n").find("yes"), std::string::npos)
        << "the host goes on";
    // The scripted origin answers 200 to whatever it gets, so a 405 must come from the host.
    EXPECT_NE(Exchange(host.port(), "DELETE " + url + " HTTP/1.0\r\n\r\n").find(" 405 "), std::string::npos);
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_EQ(Log("error.log").find("PANIC!"), std::string::npos) << Log("error.log");
}

// A worker that reads a head waits for it --head-timeout at most: clients
// that send nothing, or stop halfway, hold no worker past it.
TEST_F(ProxyHost, ClientsThatSendNoHeadInTimeHoldNoWorker) {
    ScriptedOrigin origin("127.0.0.2", {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nyes"});
    Host host(dir_.path(), {"--threads", "2", "--head-timeout", "1"});
    ASSERT_NE(host.port(), 0) << host.output();
    const std::string url = "http://127.0.0.2:" + std::to_string(origin.port()) + "/p";
    // Both workers taken, in the order the connections come.
    const int silent = proxyhost_test::RawConnect(host.port());
    const int halfway = proxyhost_test::RawConnect(host.port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(halfway, 0);
    const std::string part = "GET " + url + " HTTP/1.0\r\nX-Half: ";
    // MSG_NOSIGNAL turns a send on a closed connection into an error return; SIGPIPE would end the
    // test process.
    ASSERT_EQ(::send(halfway, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    // The next client is served once the two are given up.
    const std::string answer = Exchange(host.port(), "GET " + url + " HTTP/1.0\r\n\r\n", -1, 30000);
    EXPECT_NE(answer.find("\r\n\r\nyes"), std::string::npos) << answer;
    // A client that sent nothing has asked nothing: it gets no answer.
    EXPECT_EQ(proxyhost_test::ReadUntilClosed(silent, 30000), "");
    const std::string cut = proxyhost_test::ReadUntilClosed(halfway, 30000);
    EXPECT_EQ(cut.rfind("HTTP/1.0 408 Request Timeout\r\n", 0), 0u) << cut;
    EXPECT_EQ(cut.find("(still open)"), std::string::npos) << cut;
    ::close(silent);
    ::close(halfway);
    // The single request is the complete one sent by the third client.
    EXPECT_EQ(origin.requests().size(), 1u) << "the cut head is never forwarded";
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_NE(Log("access.log").find("\"(no request head in time)\" 408"), std::string::npos) << Log("access.log");
}

TEST_F(ProxyHost, ServiceUserServesAndAnUnknownOneStopsTheHost) {
    ScriptedOrigin origin("127.0.0.2", {"HTTP/1.0 200 OK\r\n\r\nas nobody"});
    {
        Host host(dir_.path(), {"--user", "nobody", "--group", "nogroup"});
        ASSERT_NE(host.port(), 0) << host.output() << Log("error.log");
        EXPECT_NE(Exchange(host.port(), "GET http://127.0.0.2:" + std::to_string(origin.port()) + "/ HTTP/1.0\r\n\r\n")
                      .find("as nobody"),
                  std::string::npos);
        EXPECT_EQ(host.Stop(), 0);
    }
    // Run directly and not through Host, because the exit status of a failed start is what
    // matters. It has an error log of its own, apart from the first host's.
    const rez_test::ChildResult failed =
        rez_test::RunChild({PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--user", "no-such-user-here", "--error-log",
                            dir_.File("error2.log")});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_NE(rez_test::ReadWholeFile(dir_.File("error2.log")).find("no-such-user-here"), std::string::npos);
    // The unknown user must stop the host before it announces a port, or whoever waits for that
    // line would take it for ready.
    EXPECT_EQ(failed.out.find("listening"), std::string::npos);
}

}  // namespace
