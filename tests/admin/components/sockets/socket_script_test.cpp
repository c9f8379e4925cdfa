// Socket scripts run by the real rez in a private network (ports 23 and 1080
// free, the primary address 127.0.0.2), against scripted peers, socat, danted
// and procServ.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns/peer_process.h"
#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "rezrun/script_package_run.h"
#include "socket_peers.h"

namespace {

// Put in front of every script by Run. out prints its arguments without separators and ends the
// line. pumpUntil tests its condition before each dispatch and is the place where these scripts
// let handlers and timer events run; it has no time limit of its own, so a condition that never
// comes true ends in the time limit that Run sets.
const char* const kPrologue = R"(
var Console = include('Console');
var Socket = include('Socket');
function out() { for (var i = 0; i < arguments.length; i++) Console.print(arguments[i]); Console.print('\n'); }
function pumpUntil(condition) { while (!condition()) CurrentWorkspace.dispatchOneEvent(); }
function show(v) { return v === null ? 'null' : String(v); }
)";

// Reads two digits per byte, so "6162" gives "ab"; a single digit left over at the end is dropped.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    return bytes;
}

// Bytes go to the peer as hex because a program argument cannot hold a NUL. The loop variable must
// be unsigned: as a signed char, C3 would be negative and its shifted value no index into digits.
// C3 gives 12 and 3, so "c3".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

// A peer's chunk that waits for a line from the script instead of sending.
const std::string kWait = "wait";

// A test starts its peers, runs one script to its end with Run and then compares the output. Peers
// come first because the script connects as soon as it runs. peer_log_ names the log of the peer
// started last, so PeerReceived cannot ask about an earlier one.
class SocketScript : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests
        // need no check of their own.
        if (!rez_test::InPrivateNetwork()) GTEST_SKIP() << "needs root for the private network";
        ASSERT_TRUE(run_.ready());
    }

    // A scripted peer on address:port sending the chunks (see line_peer.py).
    void StartPeer(int port, const std::vector<std::string>& chunks, bool close = false,
                   const std::string& address = "127.0.0.1", int accept = 1) {
        // Numbered by the peers started so far, peer0.log and then peer1.log, so that two peers of
        // one test do not share a log.
        peer_log_ = scratch_.File("peer" + std::to_string(peers_.size()) + ".log");
        std::vector<std::string> argv = {PYTHON3_BINARY, LINE_PEER, "--address", address, "--port", std::to_string(port),
                                         "--accept", std::to_string(accept)};
        if (close) argv.push_back("--close");
        // The marker is passed as it is and everything else as hex. The two cannot be confused,
        // since w is not a hex digit, but a chunk with exactly the text "wait" can therefore not
        // be sent as data.
        for (const std::string& chunk : chunks) argv.push_back(chunk == kWait ? chunk : Hex(chunk));
        peers_.emplace_back(argv, peer_log_);
        // The peer writes "ready" as its first line. Waiting for it keeps the script from
        // connecting too early and being refused.
        ASSERT_TRUE(rez_test::WaitUntil([&] { return rez_test::ReadWholeFile(peer_log_).rfind("ready\n", 0) == 0; }));
    }

    // What the last peer received, once it has ended.
    std::string PeerReceived() {
        // The log holds "ready" and a line feed, 6 characters, then the received bytes in hex and
        // a closing line feed. For "abc" and a line feed that is 6 + 8 + 1 = 15 characters, and 15
        // - 7 = 8 hex digits are taken. A log that is longer than 6 and ends in a line feed has
        // its second line complete.
        std::string log;
        EXPECT_TRUE(rez_test::WaitUntil([&] {
            log = rez_test::ReadWholeFile(peer_log_);
            return log.size() > 6 && log.back() == '\n';
        }));
        const std::string hex = log.substr(6, log.size() - 7);
        return FromHex(hex);
    }

    // Checks what holds for every script: it started, ended by itself within 300000 ms (five
    // minutes) and returned 0. The result comes back even when a check fails, so that the caller
    // can still show both outputs. The launcher is for tests that need the program run under
    // another one, such as prlimit.
    rez_test::ChildResult Run(const std::string& script, const std::vector<std::string>& launcher = {}) {
        rez_test::ChildResult result = run_.Run(kPrologue + script + "\n", 300000, launcher);
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timed_out) << result.out << result.err;
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result;
    }

    rez_test::TempDir scratch_;
    // The plug-ins behind the Socket, Timer and Console components that the scripts include.
    rez_test::ScriptPackageRun run_{{SOCKETS_PLUGIN, TIMER_PLUGIN, BASICS_PLUGIN}};
    std::vector<rez_test::PeerProcess> peers_;
    std::string peer_log_;
};

}  // namespace

// The script reads synchronously, without handlers. Its sendLine is what releases the peer's
// second chunk, so "four" has no line end until three lines have been read and the answer sent.
TEST_F(SocketScript, SplitsLinesAsReceivedAndEndsWithNull) {
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"one\r\ntwo\nthree\rfour", kWait, "\n\rfive\n"});
    const auto result = Run("var s = new Socket('127.0.0.1:" + std::to_string(port) + R"(');
        var got = [];
        for (var i = 0; i < 3; i++) got.push(s.receiveLine());
        out(s.sendLine('abc'));
        for (var i = 0; i < 3; i++) got.push(s.receiveLine());
        s.disconnect();
        got.push(show(s.receiveLine()));
        out(got.join('|'), ' ', s.isConnected());
    )");
    // The "true" of sendLine comes first because the lines are collected and printed at the end.
    // The empty line between LF and CR shows as two bars in a row, and the null is what
    // receiveLine gives after the disconnect.
    EXPECT_EQ(result.out, "true\none|two|three|four||five|null false\n") << result.err;
    EXPECT_EQ(PeerReceived(), "abc\n") << "sendLine writes the text and a line feed: 4 bytes";
}

// The strings carry explicit lengths because one of them contains a NUL, at which a plain literal
// would end. The literal is divided between FF and "A" because A is a hex digit and would
// otherwise be taken into the escape.
TEST_F(SocketScript, TelnetPortStripsCommandsNulCutsAndUtf8Joins) {
    // On port 23 commands go, also when a read splits them (chunks are sent
    // apart; merged reads must give the same text). The NUL cut needs its own
    // read: the peer sends "ef" only once the script has answered.
    StartPeer(23, {"g1\n" + std::string("\xFF\xFB\x01log", 6),
                   std::string("in: \xFF\xF1x\xFF", 8),
                   std::string("\xFFy\xFF\xFA\x18\x01\xFF", 7),
                   std::string("\xF0z\xFF" "A\r\ng2\ncaf\xC3", 13),
                   std::string("\xA9 ok\nab\0cd\n", 11), kWait,
                   "ef\n"});
    // No port is given, and the peer on port 23 is reached all the same. Lines that start with g
    // are printed as they are; the others are followed by their character codes, since a stray
    // control or replacement character might not be seen in the text. The answer to the "caf" line
    // is what lets the peer send "ef".
    const auto result = Run(R"(
        var s = new Socket('127.0.0.1');
        function codes(line) { var c = []; for (var i = 0; i < line.length; i++) c.push(line.charCodeAt(i)); return c.join(','); }
        var lines = [];
        for (var i = 0; i < 5; i++) {
            var line = s.receiveLine();
            if (line === null) break;
            lines.push(line.charAt(0) === 'g' ? line : line + '=' + codes(line));
            if (line.indexOf('caf') == 0) s.sendLine('next');
        }
        out(lines.join('|'));
        s.disconnect();
    )");
    // In the second line FF F1 is dropped, and FF FF, cut between two chunks, is one data byte
    // that is not valid UTF-8 and so becomes 65533. The subnegotiation from FF FA to FF F0
    // disappears, and FF before "A" (65, below 240) stays as another 65533. C3 and A9 join to 233.
    // The NUL drops the rest of its read, the line feed included, so "ab" goes on with "ef" as one
    // line.
    EXPECT_EQ(result.out,
              "g1|login: x\xEF\xBF\xBDyz\xEF\xBF\xBD" "A=108,111,103,105,110,58,32,120,65533,121,122,65533,65|g2|"
              "caf\xC3\xA9 ok=99,97,102,233,32,111,107|abef=97,98,101,102\n")
        << result.err;
}

// Handlers are set before the connect in these scripts: lines that arrive
// while a Socket has no onReceive handler stay for receiveLine, and an end
// without an onDisconnect handler calls nothing, so a peer quicker than the
// script would leave them waiting for good.
TEST_F(SocketScript, HandlersGetLinesInOrderOnlyWhenTheScriptDispatches) {
    const int port = rez_test::FreeLoopbackPort();
    std::string many;
    // The number in each line lets the script check the order by comparing entry i with "line i".
    for (int line = 0; line < 200; ++line) many += "line " + std::to_string(line) + "\n";
    StartPeer(port, {many}, true);
    // The busy loop lasts 1500 ms, time for some 75 ticks of the 20 ms timer and for the peer to
    // send everything and close. All three counters must still be 0 after it, because handlers run
    // only out of the dispatching in pumpUntil.
    const auto result = Run(R"(var s = new Socket();
        var Timer = include('Timer');
        var got = [], ticks = 0, ends = 0;
        s.onReceive(function (socket, line) { got.push(line); });
        s.onDisconnect(function (socket) { ends++; });
        out('connected: ', s.connect('127.0.0.1:)" + std::to_string(port) + R"('));
        var t = new Timer('REPEAT', 20, 'tick');
        t.listen('tick', function () { ticks++; });
        // busy: nothing is dispatched, so no handler and no timer event may run
        var until = new Date().getTime() + 1500;
        while (new Date().getTime() < until) {}
        out('during busy: ', got.length, ' ', ticks, ' ', ends);
        pumpUntil(function () { return ends > 0 && got.length == 200; });
        t.stop();
        var ordered = true;
        for (var i = 0; i < got.length; i++) if (got[i] !== 'line ' + i) ordered = false;
        out(got.length, ' ', ordered, ' ', ends, ' ', s.isConnected(), ' ', show(s.receiveLine()));
    )");
    // One end for one connection, and receiveLine gives null because the handler has already had
    // all 200 lines.
    EXPECT_EQ(result.out, "connected: true\nduring busy: 0 0 0\n200 true 1 false null\n") << result.err;
}

// A handler takes the lines of each read as that read ends them: CR, LF and CR LF
// each end one, LF CR leaves an empty line, and a CR that ends a read with its LF
// in the next read gives an empty line too (the peer sends the LF only once the
// handler has had "six").
TEST_F(SocketScript, HandlerLinesEndAsEachReadEndsThem) {
    // Traced by chunk: the first gives one, two, three; the second ends "four" with its LF, then
    // gives an empty line for the CR, five, an empty line and six; the third gives an empty line
    // for its leading LF, then seven. That makes ten. This differs from plain receiveLine text,
    // where a CR LF that is together counts once, only in that the pair is cut here.
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"one\r\ntwo\nthree\rfour", "\n\rfive\n\nsix\r", kWait, "\nseven\r\n"}, true);
    const auto result = Run(R"(var s = new Socket();
        var got = [], ends = 0;
        s.onReceive(function (socket, line) {
            got.push(line);
            if (line == 'six') socket.sendLine('had six');
        });
        s.onDisconnect(function (socket) { ends++; });
        out(s.connect('127.0.0.1:)" + std::to_string(port) + R"('));
        pumpUntil(function () { return ends > 0; });
        out(got.join('|'), ' ', got.length);
    )");
    EXPECT_EQ(result.out, "true\none|two|three|four||five||six||seven 10\n") << result.err;
    EXPECT_EQ(PeerReceived(), "had six\n") << "the LF after six was sent after the handler had six";
}

// Lines that come in one read still reach the handler one call each, and a
// handler that replaces itself takes effect from the next line on. Lines
// received while a function was the handler keep looking for a function: once
// a name replaces it, they reach no handler.
TEST_F(SocketScript, LinesOfOneReadSeeTheHandlerTheLineBeforeSet) {
    // The peer sends everything in one chunk and the script stays busy for 300 ms after it starts
    // to connect, so the lines are waiting together before the first handler call.
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"a\nb\nc\r\nd\n\ne\nf\ng\n"}, true);
    const auto result = Run(R"(var s = new Socket();
        var got = [], ends = 0;
        function second(socket, line) {
            got.push('2:' + line);
            if (line == 'e') s.onReceive('third');
        }
        function third(socket, line) { got.push('3:' + line + ':' + (socket === s)); }
        s.onReceive(function (socket, line) {
            got.push('1:' + line);
            if (line == 'b') s.onReceive(second);
        });
        s.onDisconnect(function (socket) { ends++; });
        // busy first, so the whole piece waits in the queue
        var until = new Date().getTime() + 300;
        s.connect('127.0.0.1:)" + std::to_string(port) + R"(');
        while (new Date().getTime() < until) {}
        pumpUntil(function () { return ends > 0; });
        out(got.join('|'));
    )");
    // The first function has a and b, and its change at b holds from c on. The second has c, d,
    // the empty line and e; at e it sets the name 'third', after which f and g are passed to
    // nobody, so no entry starts with 3.
    EXPECT_EQ(result.out, "1:a|1:b|2:c|2:d|2:|2:e\n") << result.err;
}

// Lines of one read after a handler call that threw still reach the handler,
// and so do those after a call that disconnected: they had arrived.
TEST_F(SocketScript, LinesOfOneReadGoOnAfterAThrowAndADisconnect) {
    // The peer does not close, so the end that the script counts comes from its own disconnect
    // inside the handler. The script waits for both that end and the fifth line, and so does not
    // depend on which of them comes first.
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"a\nboom\nc\nbye\ne\n"});
    const auto result = Run(R"(var s = new Socket();
        var got = [], ends = 0;
        s.onReceive(function (socket, line) {
            got.push(line + ':' + socket.isConnected());
            if (line == 'boom') throw new Error('handler failed');
            if (line == 'bye') socket.disconnect();
        });
        s.onDisconnect(function (socket) { ends++; });
        var until = new Date().getTime() + 300;
        s.connect('127.0.0.1:)" + std::to_string(port) + R"(');
        while (new Date().getTime() < until) {}
        pumpUntil(function () { return ends > 0 && got.length >= 5; });
        out(got.join('|'));
    )");
    // The last entry shows false: "e" was delivered although the call before it had disconnected
    // the socket.
    EXPECT_EQ(result.out, "a:true|boom:true|c:true|bye:true|e:false\n") << result.err;
    // The exception is reported on standard error and goes no further; Run has already checked
    // that the script ended with 0.
    EXPECT_NE(result.err.find("handler failed"), std::string::npos) << result.err;
}

// More lines than the receive thread queues at a time: it waits for the
// application, and a disconnect ends that wait.
TEST_F(SocketScript, ManyLinesWhileTheScriptIsBusyAllArriveAndDisconnectEndsTheWait) {
    // The 3000 lines are 28890 bytes. The first peer closes after sending, so the script can wait
    // for the end and then count the lines; the second stays open, so that only the script's own
    // disconnect can end that connection.
    std::string many;
    for (int line = 0; line < 3000; ++line) many += "line " + std::to_string(line) + "\n";
    const int all_port = rez_test::FreeLoopbackPort();
    StartPeer(all_port, {many}, true);
    const int cut_port = rez_test::FreeLoopbackPort();
    StartPeer(cut_port, {many});
    // In the second half nothing is dispatched between connect and the output, so the handler
    // count must be 0. If disconnect did not end the receive thread's wait, the script would hang
    // there until the time limit of Run.
    const auto result = Run(R"(
        function busy(ms) { var until = new Date().getTime() + ms; while (new Date().getTime() < until) {} }
        var got = [], ends = 0;
        var s = new Socket();
        s.onReceive(function (socket, line) { got.push(line); });
        s.onDisconnect(function (socket) { ends++; });
        s.connect('127.0.0.1:)" + std::to_string(all_port) + R"(');
        busy(1000);
        pumpUntil(function () { return ends > 0; });
        var ordered = true;
        for (var i = 0; i < got.length; i++) if (got[i] !== 'line ' + i) ordered = false;
        out(got.length, ' ', ordered, ' ', ends);
        var cut = new Socket(), some = 0;
        cut.onReceive(function () { some++; });
        cut.connect('127.0.0.1:)" + std::to_string(cut_port) + R"(');
        busy(1000);
        cut.disconnect();
        out('cut: ', cut.isConnected(), ' ', some);
    )");
    // The single end comes after all the lines: the script waits for the end alone and still finds
    // 3000 lines in order.
    EXPECT_EQ(result.out, "3000 true 1\ncut: false 0\n") << result.err;
}

// Joining 4097 empty entries gives 4096 x's, so each sendLine writes 4097 bytes, and 3000 of them
// come to about 12 MB. That is far more than a closed peer leaves room for, so some sends must
// fail. The program has to live through writing to a closed connection, which Run checks by its
// exit status.
TEST_F(SocketScript, APeerThatClosesWhileTheScriptSendsEndsTheConnectionOnly) {
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"bye\n"}, true);
    const auto result = Run(R"(var s = new Socket();
        var ends = 0, failed = 0, sent = 0;
        s.onDisconnect(function () { ends++; });
        s.connect('127.0.0.1:)" + std::to_string(port) + R"(');
        var chunk = new Array(4097).join('x');
        for (var i = 0; i < 3000; i++) { if (s.sendLine(chunk)) sent++; else failed++; }
        pumpUntil(function () { return ends > 0; });
        out(failed > 0, ' ', ends, ' ', s.isConnected(), ' ', s.receiveLine(), ' ', show(s.receiveLine()));
        out(s.sendLine('late'));
    )");
    // Many sends may fail, but the end is reported once. "bye" arrived while no onReceive handler
    // was set, so receiveLine still returns it after the connection has ended, and null follows.
    EXPECT_EQ(result.out, "true 1 false bye null\nfalse\n") << result.err;
    EXPECT_NE(result.err.find("SockComp::sendLine() - socket not connected\n"), std::string::npos);
}

// The peer listens on all addresses, as the forms may lead to different ones, and accepts four
// connections, one for each form.
TEST_F(SocketScript, HostFormsAndWrongArgumentLists) {
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"hello\n"}, false, "0.0.0.0", 4);
    const std::string p = std::to_string(port);
    // In the third form the port inside the text wins over the separate 80, and in the fourth the
    // host is left out. The objects in wrong had argument lists that the constructor does not
    // accept: they stay unusable, so even a correct connect on them gives false. idle was made
    // correctly, and there the wrong lists of the single calls give false or null.
    const auto result = Run(R"(
        var shapes = [['127.0.0.1:)" + p + R"('], ['reztest.example', )" + p + R"(], ['localhost:)" + p +
                            R"(', 80], [':)" + p + R"(']];
        for (var i = 0; i < shapes.length; i++) {
            var s = shapes[i].length == 1 ? new Socket(shapes[i][0]) : new Socket(shapes[i][0], shapes[i][1]);
            out(shapes[i].join(' '), ': ', s.isConnected(), ' ', s.receiveLine());
            s.disconnect();
        }
        var wrong = [new Socket(5), new Socket('127.0.0.1', 'x'), new Socket('127.0.0.1', 1, 2)];
        for (var i = 0; i < wrong.length; i++)
            out('wrong ', i, ': ', wrong[i].isConnected(), ' ', wrong[i].connect('127.0.0.1:)" + p + R"('), ' ',
                show(wrong[i].receiveLine()), ' ', wrong[i].sendLine('x'), ' ', wrong[i].startListening());
        var idle = new Socket();
        out('args: ', idle.connect(), ' ', idle.connect('a', 'b'), ' ', show(idle.receiveLine(1)), ' ', idle.isConnected(1));
        idle.onInitFromParent(12345);
        out('token: ', idle.isConnected());
    )");
    // The label before each colon is the argument list joined by blanks, hence the "80" after the
    // localhost form.
    EXPECT_EQ(result.out, "127.0.0.1:" + p + ": true hello\nreztest.example " + p + ": true hello\nlocalhost:" + p +
                              " 80: true hello\n:" + p +
                              ": true hello\nwrong 0: false false null false false\nwrong 1: false false null false "
                              "false\nwrong 2: false false null false false\nargs: false false null false\ntoken: "
                              "false\n")
        << result.err;
    EXPECT_EQ(result.err, "") << "objects without component print nothing";
}

TEST_F(SocketScript, FailuresPrintTheirMessages) {
    // a port bound on the primary address by someone else: in use (98)
    const int taken_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose a free port, which getsockname then reports in network byte
    // order. The address is the primary one because that is where startListening binds; a socket
    // on another loopback address would not be in its way.
    sockaddr_in taken = socklib_test::Address(rez_test::kPrivateHostAddress, 0);
    ASSERT_EQ(bind(taken_fd, reinterpret_cast<sockaddr*>(&taken), sizeof(taken)), 0);
    socklen_t length = sizeof(taken);
    getsockname(taken_fd, reinterpret_cast<sockaddr*>(&taken), &length);
    const std::string taken_port = std::to_string(ntohs(taken.sin_port));
    // bound but not listening, so that no other test can take it: refused (111)
    const int closed_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in closed_address = socklib_test::Address("127.0.0.1", 0);
    ASSERT_EQ(bind(closed_fd, reinterpret_cast<sockaddr*>(&closed_address), sizeof(closed_address)), 0);
    // getsockname takes the size of the buffer and overwrites it with the size used, so it is set
    // again for the second call.
    length = sizeof(closed_address);
    getsockname(closed_fd, reinterpret_cast<sockaddr*>(&closed_address), &length);
    const int closed = ntohs(closed_address.sin_port);
    const int live = rez_test::FreeLoopbackPort();
    StartPeer(live, {"x\n"}, false, "127.0.0.1", 1);
    const std::string c = std::to_string(closed), l = std::to_string(live);
    // Each step makes one kind of failure: refused, unknown host, not connected, port in use,
    // already connected, unknown proxy, refused proxy, unknown component. They run in a fixed
    // order, as the messages are compared as one text.
    const auto result = Run(R"(
        var s = new Socket('127.0.0.1:)" + c + R"(');
        out(s.isConnected());
        out(s.connect('no-such-host.invalid'));
        out(s.sendLine('x'));
        out(s.startListening()" + taken_port + R"());
        var busy = new Socket('127.0.0.1', )" + l + R"();
        out(busy.connect('127.0.0.1:)" + l + R"('), busy.startListening(4000));
        busy.disconnect();
        var p = new Socket();
        p.setProxy('no-such-proxy.invalid');
        out(p.connect('127.0.0.1:)" + l + R"('));
        p.setProxy('127.0.0.3');
        out(p.connect('127.0.0.1', )" + l + R"());
        p.onReceive('Nosuch.method');
        p.onCallScript(p, 'Nosuch.method', p, 'x');
        p.onCallScript(p, 'a b.method', p, 'x');
    )");
    // Both sockets stay open until the script has ended; closed earlier, their ports could be
    // taken by others and the two error numbers would change.
    close(taken_fd);
    close(closed_fd);
    EXPECT_EQ(result.out, "false\nfalse\nfalse\nfalse\nfalsefalse\nfalse\nfalse\n") << result.err;
    // Compared in full, so that an additional message fails too. The message about a busy socket
    // comes twice, once for connect and once for startListening on the connected object. Giving
    // onReceive an unknown name prints nothing; the two component messages come from the
    // onCallScript calls.
    EXPECT_EQ(result.err, "SockComp::connect() - unable to connect to server 127.0.0.1:" + c +
                              "; error 111\n"
                              "SockComp::connect() - unable to find server no-such-host.invalid\n"
                              "SockComp::sendLine() - socket not connected\n"
                              "SockComp::startListening() - failed to bind to port " +
                              taken_port +
                              "; error 98\n"
                              "SockComp::connect() - socket already busy\n"
                              "SockComp::connect() - socket already busy\n"
                              "SockComp::connect() - unable to find proxy server no-such-proxy.invalid\n"
                              "SockComp::connect() - unable to connect to proxy server 127.0.0.3; error 111\n"
                              "onCallScript() - failed to load component Nosuch\n"
                              "onCallScript() - failed to load component a b\n");
}

TEST_F(SocketScript, ConnectsThroughDanted) {
    // Both ports are needed in the script's text, so the echo server and the proxy are started
    // before it is put together.
    auto echo = socklib_test::StartTcpEcho();
    ASSERT_NE(echo.port, 0);
    rez_test::PeerProcess danted = rez_test::StartDanted(scratch_.path(), 9);
    ASSERT_TRUE(danted.started());
    // right behind the grant the destination speaks first: its line must reach the script
    const int greeter = rez_test::FreeLoopbackPort();
    StartPeer(greeter, {"first words\n"});
    const std::string e = std::to_string(echo.port), g = std::to_string(greeter);
    // The proxy is given first without a port and then with 1080, and both must reach the same
    // danted. The last connect still goes through the proxy, to port 9, the number that was handed
    // to StartDanted.
    const auto result = Run(R"(
        var s = new Socket();
        s.setProxy('127.0.0.1');
        out(s.connect('127.0.0.1:)" + e + R"('), ' ', s.sendLine('through'), ' ', s.receiveLine());
        s.disconnect();
        s.setProxy('localhost', 1080);
        out(s.connect('127.0.0.1', )" + g + R"(), ' ', s.receiveLine());
        s.disconnect();
        out(s.connect('127.0.0.1:9'));
    )");
    // The failing connect reports the handshake, not the connection to the proxy: the proxy was
    // reached and did not grant the request.
    EXPECT_EQ(result.out, "true true through\ntrue first words\nfalse\n") << result.err;
    EXPECT_EQ(result.err, "SockComp::connect() - unable to handshake with proxy server localhost\n");
}

TEST_F(SocketScript, ListensWithChildrenThatInheritHandlers) {
    const struct {
        const char* listen_call;
        int port;
    } cases[] = {{"startListening()", 23}, {"startListening(4023)", 4023}};
    // The whole exchange runs twice: without an argument the listener must use port 23, with one
    // the given port.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen_call);
        std::string backlog_line;
        std::vector<std::string> answers(2);
        // The clients need a thread of their own because Run returns only when the script has
        // ended, and the script ends only after two clients have come and gone.
        std::thread clients([&] {
            // the listing, not a probe connection, tells that it listens: a
            // probe would be accepted as a child of its own
            const std::string local = std::string(rez_test::kPrivateHostAddress) + ":" + std::to_string(c.port);
            const bool listed = rez_test::WaitUntil([&] {
                const rez_test::ChildResult listing = rez_test::RunChild({"ss", "-ltnH"});
                std::istringstream rows(listing.out);
                // The blank after the port makes the match exact: without it, port 4023 would also
                // be found in a row for 40230. The row found is kept for the check of the backlog.
                for (std::string row; std::getline(rows, row);)
                    if (row.find(local + " ") != std::string::npos) backlog_line = row;
                return !backlog_line.empty();
            });
            if (!listed) return;
            // The clients come one after the other, each leaving once it has its echo, which gives
            // the script the two ends it waits for.
            for (std::string& answer : answers) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target = socklib_test::Address(rez_test::kPrivateHostAddress, c.port);
                if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) continue;
                // The size of the array includes the closing NUL, which is left out of what is
                // sent.
                const char ping[] = "ping\r\n";
                (void)send(fd, ping, sizeof(ping) - 1, MSG_NOSIGNAL);
                char buffer[256];
                // The greeting and the echo may arrive in one piece or in several, so the pieces
                // are added up and the whole answer is searched each time. An end or an error of
                // the connection stops the loop as well.
                for (;;) {
                    const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
                    if (count <= 0) break;
                    answer.append(buffer, static_cast<std::size_t>(count));
                    if (answer.find("echo ping\n") != std::string::npos) break;
                }
                close(fd);
            }
        });
        // The handlers are set on the listener only, and the accepted sockets use them: greet
        // answers each new child, and the name 'onLine' finds the global function. The end handler
        // tells the listener from its children by identity. connect on a listening socket must
        // give false.
        const auto result = Run(R"(
            var listener = new Socket();
            var children = 0, ends = 0, listenerEnds = 0;
            function greet(socket) { children++; socket.sendLine('hello'); }
            function onLine(socket, line) { socket.sendLine('echo ' + line); }
            listener.onConnect(greet);
            listener.onReceive('onLine');
            listener.onDisconnect(function (socket) { if (socket === listener) listenerEnds++; else ends++; });
            out(listener.)" + std::string(c.listen_call) + R"(, ' ', listener.isListening(), ' ', listener.connect('127.0.0.1'));
            pumpUntil(function () { return ends == 2; });
            listener.stopListening();
            out(children, ' ', ends, ' ', listener.isListening(), ' ', listenerEnds);
            pumpUntil(function () { return listenerEnds > 0; });
            out('listener ended ', listenerEnds);
        )");
        // The thread writes answers and backlog_line, so they may be read only after it has ended.
        clients.join();
        // listenerEnds is still 0 right after stopListening because the listener's own end is an
        // event like the others and reaches its handler only in the next pumpUntil.
        EXPECT_EQ(result.out, "true true false\n2 2 false 0\nlistener ended 1\n") << result.err;
        EXPECT_EQ(answers[0], "hello\necho ping\n");
        EXPECT_EQ(answers[1], "hello\necho ping\n");
        // For a listening socket ss shows the length of its backlog in a column of its own; the
        // blanks on both sides keep 128 from matching as part of a longer number.
        EXPECT_NE(backlog_line.find(" 128 "), std::string::npos) << backlog_line;
    }
}

// With every descriptor of the process taken the listener's accept fails
// (EMFILE); it must keep trying, and take the waiting connection once a
// descriptor is free again. (Something of the host frees one descriptor a
// little later on its own, so the test does not pin when the child comes.)
TEST_F(SocketScript, AListenerOutOfDescriptorsAcceptsOnceOneIsFree) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker's test of an object's dynamic type opens
    // a pipe: with no descriptor free it fails every such test falsely.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    // connections to this port complete in its backlog and hold a descriptor each
    const int hog_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in hog = socklib_test::Address("127.0.0.1", 0);
    ASSERT_EQ(bind(hog_fd, reinterpret_cast<sockaddr*>(&hog), sizeof(hog)), 0);
    // The backlog of 1024 is well above the limit of 128 descriptors set for the script, so the
    // connections that use them up complete although nobody accepts them.
    ASSERT_EQ(listen(hog_fd, 1024), 0);
    socklen_t length = sizeof(hog);
    getsockname(hog_fd, reinterpret_cast<sockaddr*>(&hog), &length);
    const std::string h = std::to_string(ntohs(hog.sin_port));
    // The script fills its descriptor table, frees one and spends it on client, so that the
    // listener has none left for the waiting connection; client still connects, because the system
    // completes connections in the backlog before the accept. probe confirms that nothing is free.
    // Dropping another hog lets the accept succeed. In pumpAtMost a limit of 300 ms means 6 ticks
    // of 50 ms, and the long limit of 60000 ms is only reached if the line never comes.
    const auto result = Run(R"(
        var Timer = include('Timer');
        // pumps until the condition holds or about ms have passed; a short
        // period, as a stop waits for the timer's thread to end its sleep
        function pumpAtMost(ms, condition) {
            var ticks = 0, clock = new Timer('REPEAT', 50, 'tick');
            clock.listen('tick', function () { ticks++; });
            pumpUntil(function () { return ticks * 50 >= ms || condition(); });
            clock.stop();
        }
        var listener = new Socket(), children = [], lines = [];
        listener.onConnect(function (socket) { children.push(socket); });
        listener.onReceive(function (socket, line) { lines.push(line); });
        out(listener.startListening(4025));
        var hogs = [];
        function takeAll() {
            for (;;) { var hog = new Socket(); if (!hog.connect('127.0.0.1:)" + h + R"(')) break; hogs.push(hog); }
        }
        // twice: a descriptor the host held for a moment comes back
        takeAll();
        pumpAtMost(300, function () { return false; });
        takeAll();
        hogs.pop().disconnect();
        var client = new Socket();
        out(client.connect('127.0.0.2:4025'), ' ', client.sendLine('waited'));
        // nothing is free when the connection comes: the accept fails
        var probe = new Socket();
        out('probe: ', probe.connect('127.0.0.1:)" + h + R"('));
        pumpAtMost(300, function () { return false; });
        hogs.pop().disconnect();
        pumpAtMost(60000, function () { return lines.length > 0; });
        out('then: ', children.length, ' ', lines.join('|'), ' ', hogs.length > 10);
        // stopping needs no descriptor either (its wake-up connection cannot be made)
        takeAll();
        listener.stopListening();
        out('stopped: ', listener.isListening());
    )", {"prlimit", "--nofile=128:128"});
    // Kept open until the script has ended, since its connections have to stay in this backlog to
    // hold their descriptors.
    close(hog_fd);
    // One child and one line: the failed accepts must neither lose the connection nor take it
    // twice. The last "true" says that more than ten sockets were really held, so the limit was
    // reached by the script's own connections.
    EXPECT_EQ(result.out, "true\ntrue true\nprobe: false\nthen: 1 waited true\nstopped: false\n") << result.err;
    // Error 24 is EMFILE, which shows that connects stopped for want of descriptors and not
    // because the port refused them.
    EXPECT_NE(result.err.find("SockComp::connect() - unable to connect to server 127.0.0.1:" + h + "; error 24\n"),
              std::string::npos)
        << result.err;
}

TEST_F(SocketScript, ProcServGreetingArrivesAsCleanLines) {
    const std::string log = scratch_.File("procserv.log");
    rez_test::PeerProcess procserv({"procServ", "-f", "-q", "-n", "cat", "23", "/bin/cat"}, log);
    // Port 23 because the script names only the host, and because the telnet commands in the
    // greeting are to be removed.
    ASSERT_TRUE(rez_test::WaitForListener("127.0.0.1", 23)) << rez_test::ReadWholeFile(log);
    // procServ starts its child a little after it listens; a line sent before
    // that is dropped, so wait for cat to run.
    const std::string children = "/proc/" + std::to_string(procserv.pid()) + "/task/" +
                                 std::to_string(procserv.pid()) + "/children";
    // The file lists the process numbers of the children and is empty as long as there are none.
    ASSERT_TRUE(rez_test::WaitUntil([&] { return !rez_test::ReadWholeFile(children).empty(); }));
    // The first loop reads up to and a little past the welcome, and notes a character of 240 or
    // more, or the replacement character FFFD, as a sign that telnet bytes got into the text. It
    // may stop before the greeting is over, so the second loop passes over other lines until the
    // echo appears. Both loops have a limit on the lines they read.
    const auto result = Run(R"(
        var s = new Socket('localhost');
        var lines = [], clean = true, welcomed = false;
        for (var i = 0; i < 40; i++) {
            var line = s.receiveLine();
            if (line === null) break;
            for (var j = 0; j < line.length; j++) if (line.charCodeAt(j) >= 240 || line.charCodeAt(j) == 0xFFFD) clean = false;
            if (line.indexOf('Welcome to procServ') >= 0) welcomed = true;
            if (line.indexOf('@@@') < 0 && line.length > 0 && welcomed) break;
            if (welcomed && line.indexOf('^X') >= 0) break;
        }
        out(welcomed, ' ', clean);
        s.sendLine('hello procserv');
        var echoed = false;
        // The rest of the greeting (a dozen lines) comes before the echo.
        for (var i = 0; i < 20 && !echoed; i++) {
            var line = s.receiveLine();
            if (line === null) break;
            if (line.indexOf('hello procserv') >= 0) echoed = true;
        }
        out(echoed);
        s.disconnect();
    )");
    EXPECT_EQ(result.out, "true true\ntrue\n") << result.err;
}

// The handler is given as text, and only the part up to the method name counts. The script waits
// for the end of the connection, by which time both lines have been handed to Console.print.
TEST_F(SocketScript, HandlerNamesReachAComponentsMethod) {
    const int port = rez_test::FreeLoopbackPort();
    StartPeer(port, {"alpha\nbeta\n"}, true);
    const auto result = Run(R"(var s = new Socket();
        var ended = false;
        s.onReceive('Console.print ( what is after the name is cut off )');
        s.onDisconnect(function () { ended = true; });
        s.connect('127.0.0.1:)" + std::to_string(port) + R"(');
        pumpUntil(function () { return ended; });
        out('|end');
    )");
    // Only the order of the two lines is checked, not the exact text, because a handler is called
    // with the socket in front of the line.
    const std::size_t alpha = result.out.find("alpha");
    ASSERT_NE(alpha, std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("beta", alpha), std::string::npos) << result.out;
    // At least the five characters of "alpha" are known to be there, so taking the last five
    // cannot go out of range.
    EXPECT_EQ(result.out.substr(result.out.size() - 5), "|end\n");
    EXPECT_EQ(result.err, "");
}
