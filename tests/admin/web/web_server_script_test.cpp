// WebServer scripts under the real rez, asked by curl, raw sockets and headless
// Chromium: listening, the URL map over files, trees and package files, events
// with form posts, sessions (with a faked clock for their expiry), the limits
// on requests, traversal, resets and shutdown with connections open; output
// filters (also as Chromium draws a filtered page), mapped programs,
// loadFile/loadURL and secure ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "rezrun/script_package_run.h"

namespace {

using rez_test::ReadWholeFile;
using rez_test::WaitUntil;
using rez_test::WriteWholeFile;

// Put in front of each test's script. The /quit mapping is what Stop() asks for, and it ends the
// dispatch loop with code 0. out() prints its arguments without separators, so expected log lines
// must be written that way. vfsRoot becomes the package root that has a docs folder, and stays
// empty if the test packed none.
const char* const kPrologue = R"(
var Console = include('Console');
include('WebServer');
function out() { for (var i = 0; i < arguments.length; i++) Console.print(String(arguments[i])); Console.print('\n'); }
var w = new WebServer();
w.map('/quit', 'event://quit');
w.listen('quit', function () { CurrentWorkspace.postQuitEvent(0); return '<html>bye</html>'; });
var vfsRoot = '';
CurrentWorkspace.vfs.getDirEntries('vfs://').forEach(function (r) {
  if (CurrentWorkspace.vfs.entryIsDir('vfs://' + r + '/docs')) vfsRoot = 'vfs://' + r; });
)";

// The address of the host's own name, where the server binds.
std::string HostAddress() { return rez_test::HostNameAddress(); }

// receive_buffer > 0 keeps the connection's receive buffer that small: what the
// server writes then piles up on its side once this end stops reading.
int Connect(const std::string& address, int port, int receive_buffer = 0) {
    // Gives back a connected descriptor that the caller must close, or -1 when the connection is
    // refused.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The size has to be set before connect, because the window that TCP offers the peer is
    // settled during the handshake.
    if (receive_buffer > 0) (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes (or the time is up).
std::string ReadToEnd(int fd, int timeout_ms = 60000, bool* closed = nullptr) {
    // The timeout covers the whole read: each poll waits just for what is left of it, so a peer
    // that sends a byte now and then cannot stretch it. Running out of time leaves closed
    // untouched, which lets a caller tell a silent close from a silent open connection.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            // A reset counts as closed too, since recv then gives an error and not 0.
            if (closed != nullptr) *closed = true;
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Lingering for zero seconds makes close() drop unsent data and send a reset in place of the
// orderly end.
void ResetClose(int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(fd);
}

// Counts the entries of the process's fd folder in /proc. The answer is -1 if the folder cannot be
// opened, so callers wait for a count above 0 before they take a baseline.
int OpenDescriptors(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

// libfaketime preloaded in front of a sanitizer runtime: the runtime must be
// told that its place in the list does not matter here.
std::vector<std::string> FakedClock(const std::string& clock_file) {
    // The file is read again at each time query (no cache), so a test moves the server's clock by
    // rewriting it. The monotonic clock stays real, which keeps waits and timeouts at their true
    // length. Sanitizer options already set in the environment are kept by appending them after
    // the added one.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" FAKETIME_LIBRARY, "FAKETIME_TIMESTAMP_FILE=" + clock_file, "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (asan != nullptr ? std::string(":") + asan : "")};
}

// The server ends its header lines with a bare newline, so the first empty line is "\n\n". A reply
// without one is returned whole.
std::string HeadOf(const std::string& reply) { return reply.substr(0, reply.find("\n\n")); }
// A reply without an empty line gives an empty body, so the text "connect failed" from Raw()
// cannot pass for page content.
std::string BodyOf(const std::string& reply) {
    const std::size_t at = reply.find("\n\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 2);
}

// One scratch folder, one port and one rez process at a time. A test writes its pages, calls
// Start() with the script, asks through Get, Post, Raw or Curl, and ends with Stop(), whose status
// is the code the application quit with. Tests that quit in another way wait for the child
// themselves and reset pid_.
class WebServerScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(run_.ready());
        address_ = HostAddress();
        port_ = rez_test::FreeLoopbackPort();
        ASSERT_NE(port_, 0);
        pages_ = scratch_.File("pages");
        ASSERT_EQ(mkdir(pages_.c_str(), 0755), 0);
    }

    void TearDown() override {
        // Reached with a live pid_ only if the test stopped early or its quit failed. The wait of
        // zero just polls; -1 means the child still runs, so it is killed and then reaped.
        if (pid_ > 0 && rez_test::WaitChild(pid_, std::chrono::milliseconds(0)) == -1) {
            kill(pid_, SIGKILL);
            (void)rez_test::WaitChild(pid_, std::chrono::seconds(30));
        }
    }

    void Page(const std::string& name, const std::string& content) {
        const std::string path = pages_ + "/" + name;
        const std::size_t slash = name.rfind('/');
        // A single mkdir covers one folder level, as in many/f0.txt. The result is ignored because
        // the folder may already exist from an earlier page.
        if (slash != std::string::npos) mkdir((pages_ + "/" + name.substr(0, slash)).c_str(), 0755);
        WriteWholeFile(path, content);
    }

    // Packs the script (with package files NAME=PATH) and starts rez beside the
    // test; waits until the port answers when the script listens.
    void Start(const std::string& script, const std::vector<std::string>& files = {},
               const std::vector<std::string>& environment = {}, bool listens = true) {
        const std::string script_path = scratch_.File("App.js");
        // The order matters: prologue, then PORT and PAGES, then the test's script, and the
        // dispatch loop last. Everything the test writes at the top level has therefore run before
        // the first event is handled.
        WriteWholeFile(script_path, kPrologue + std::string("var PORT = ") + std::to_string(port_) + ";\nvar PAGES = '" +
                                        pages_ + "';\n" + script + "\nCurrentWorkspace.dispatchEvents();\n");
        const std::string package = scratch_.File("App.radiz");
        std::vector<std::string> pack = {PYTHON3_BINARY, RADIZ_WRITER, "--name", "App", "--out", package,
                                         "--script", script_path};
        for (const std::string& file : files) {
            pack.push_back("--file");
            pack.push_back(file);
        }
        // Packing runs to its end first; its error output is shown if it fails, since rez would
        // have nothing to load.
        const rez_test::ChildResult packed = rez_test::RunChild(pack);
        ASSERT_EQ(packed.exit_status, 0) << packed.err;
        log_ = scratch_.File("rez.log");
        // Truncating gives a second Start() in the same test an empty log, so its checks cannot
        // match lines of the run before.
        const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Going through env sets the extra variables for the server alone and leaves the test's
        // own environment as it is. With none given, env just runs the command.
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), {REZ_BINARY, "-p", run_.directory().File("plugins"), package});
        pid_ = rez_test::StartChild(argv, fd);
        // The child has its own copy of the log descriptor, so the test's copy can go at once.
        close(fd);
        ASSERT_GT(pid_, 0);
        if (listens) {
            ASSERT_TRUE(rez_test::WaitForListener(address_, port_)) << Log();
        }
    }

    std::string Log() { return ReadWholeFile(log_); }
    // The log is written by another process, so a line that must be there before the test goes on
    // is polled for, not read once.
    bool WaitForLog(const std::string& text) {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; });
    }

    // One request as raw bytes; the whole reply up to the server's close.
    std::string Raw(const std::string& request) {
        // Opens a fresh connection for each request and reads until the server closes it.
        // MSG_NOSIGNAL keeps a connection the server has already closed from killing the test with
        // SIGPIPE.
        const int fd = Connect(address_, port_);
        if (fd < 0) return "connect failed";
        (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply = ReadToEnd(fd);
        close(fd);
        return reply;
    }
    std::string Get(const std::string& path) { return Raw("GET " + path + " HTTP/1.0\r\n\r\n"); }
    std::string Post(const std::string& path, const std::string& body) {
        return Raw("POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    std::string Url(const std::string& path) { return "http://" + address_ + ":" + std::to_string(port_) + path; }
    rez_test::ChildResult Curl(std::vector<std::string> arguments) {
        // With -i the reply's head is part of the output, so it can be compared with what Get()
        // returns. curl gives up after 60 s, before the 90 s limit on the child, so a hang shows
        // up as curl's own failure.
        arguments.insert(arguments.begin(), {"curl", "-s", "-i", "--max-time", "60"});
        rez_test::ChildOptions options;
        options.timeout_ms = 90000;
        return rez_test::RunChild(arguments, options);
    }

    // Asks the application to quit and waits for its exit status.
    int Stop() {
        (void)Get("/quit");
        // pid_ is cleared only after the child was reaped, so that TearDown never signals a number
        // the system may have given to another process. If the wait fails, pid_ stays set and
        // TearDown kills the child.
        const int status = rez_test::WaitChild(pid_, std::chrono::seconds(60));
        if (status != -1) pid_ = -1;
        return status;
    }

    rez_test::TempDir scratch_;
    rez_test::ScriptPackageRun run_{{WEBSERVER_PLUGIN, BASICS_PLUGIN, MESSAGES_PLUGIN}};
    std::string address_;
    int port_ = 0;
    std::string pages_;
    std::string log_;
    // Greater than 0 while a child may still have to be killed; -1 before the start and after a
    // successful wait.
    pid_t pid_ = -1;
};

}  // namespace

TEST_F(WebServerScript, ListeningShapesAndTheirMessages) {
    // a port held by another listener on the server's address
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
    // Binding with port 0 lets the system choose a free port, which getsockname then reads back.
    // The socket stays open until the server has tried that port, so its bind must fail.
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t length = sizeof(at);
    getsockname(held, reinterpret_cast<sockaddr*>(&at), &length);
    const int held_port = ntohs(at.sin_port);

    // The five answers are "true false false false false": the first call listens, a second on the
    // same port is refused, and so are a string, a fraction and an extra argument.
    Start("out(w.startListening(PORT), ' ', w.startListening(PORT), ' ', w.startListening(String(PORT + 1)), ' ',"
          "    w.startListening(PORT + 0.5), ' ', w.startListening(PORT, 1));\n"
          "out('ssl ', w.startListeningSSL(PORT + 2));\n"
          "out('held ', w.startListening(" + std::to_string(held_port) + "));\n"
          "w.map(5, 'x'); w.map('/x', 5); w.mapRecursive(); w.mapRoot(3); w.enableSessions(1, 2); w.onLoad();\n"
          "w.stopListening('x'); w.enableSSL(1); w.enableSSL('a', 'b');\n"
          "out('wrong shapes: ', w.loadFile(), ' ', w.loadURL(1), ' ', w.enableSSL('a', 2, 'c'));\n"
          "out('ready');\n");
    ASSERT_TRUE(WaitForLog("ready\n")) << Log();
    const rez_test::ChildResult ss = rez_test::RunChild({"ss", "-ltn"});
    // The space after the port keeps a longer number from matching, as 4000 would match in 40001.
    EXPECT_NE(ss.out.find(address_ + ":" + std::to_string(port_) + " "), std::string::npos)
        << "bound on the host name's address\n" << ss.out;
    // The log is compared as a whole, so the server must have ended first. That also proves that
    // the wrongly shaped calls to map, onLoad and the rest print nothing. Error 98 is Linux's
    // "address already in use".
    EXPECT_EQ(Stop(), 0);
    close(held);
    EXPECT_EQ(Log(),
              "true false false false false\n"
              "WebListen::start() - cannot listen for ssl without session\n"
              "WebListen::start() - failed to create socket (" + std::to_string(port_ + 2) + ",SSL)\n"
              "ssl false\n"
              "WebListen::start() - failed to bind to port " + std::to_string(held_port) + "; error 98\n"
              "held false\n"
              "wrong shapes: null null false\n"
              "ready\n");
}

TEST_F(WebServerScript, MapsUrlsToFilesTreesAndPackageFiles) {
    Page("index.html", "<html>root page</html>");
    Page("a.html", "<html>a \xC3\xA9</html>");
    Page("sub/b.html", "<html>b</html>");
    // The length is given because the literal holds a zero byte: 6 + 1 + 5 = 12. Without it the
    // string would end after "before".
    Page("nul.txt", std::string("before\0after", 12));
    std::string gif = "GIF89a";
    // 7 and 256 have no common factor, so the bytes run through all 256 values, zeros and newlines
    // included, before they repeat.
    for (int i = 0; i < 3000; ++i) gif.push_back(static_cast<char>(i * 7));
    Page("pic.gif", gif);
    Page("data.bin", std::string("\0\1\2binary", 9));
    Page("style.css", "p{}");
    const std::string vfs_page = scratch_.File("v.html");
    WriteWholeFile(vfs_page, "<html>from the package</html>");
    std::string backslashed = pages_;
    // Turns the target path into one with backslashes. Inside the script it stands in a string
    // literal, so each backslash is doubled again below.
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    Start("w.map('/', PAGES); w.map('/docs', PAGES + '/'); w.mapRecursive('/tree/', PAGES);\n"
          "w.map('/bs', '" + std::string("") + "' + '" + [&] {
              std::string escaped;
              for (char c : backslashed) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
              return escaped;
          }() + "');\n"
          "w.map('/v', vfsRoot + '/docs');\n"
          "w.map('/gone', PAGES); w.map('/gone');\n"
          "w.startListening(PORT);\n",
          {"docs/v.html=" + vfs_page});

    const std::string root = Get("/");
    // The whole reply is compared, so a new header or a changed order would show here. The length
    // is 6 + 9 + 7 = 22.
    EXPECT_EQ(root, "HTTP/1.0 200 OK\nContent-Type: text/html; charset=utf-8\nContent-Length: 22\n\n<html>root page</html>");
    EXPECT_EQ(BodyOf(Get("/docs/a.html?x=1")), "<html>a \xC3\xA9</html>");
    EXPECT_EQ(BodyOf(Get("/DOCS/a.html")), "<html>a \xC3\xA9</html>") << "prefixes are case-free";
    EXPECT_EQ(BodyOf(Get("/tree/sub/b.html")), "<html>b</html>");
    EXPECT_EQ(BodyOf(Get("/bs/a.html")), "<html>a \xC3\xA9</html>") << "a target written with backslashes";
    EXPECT_EQ(BodyOf(Get("/v/v.html")), "<html>from the package</html>");
    EXPECT_EQ(BodyOf(Get("/nul.txt")), std::string("before\0after", 12)) << "a zero character no longer cuts text";
    EXPECT_EQ(HeadOf(Get("/nul.txt")), "HTTP/1.0 200 OK\nContent-Type: text/ascii; charset=utf-8\nContent-Length: 12");
    EXPECT_EQ(HeadOf(Get("/style.css")), "HTTP/1.0 200 OK\nContent-Type: text/css; charset=utf-8\nContent-Length: 3");
    EXPECT_EQ(Get("/pic.gif"),
              "HTTP/1.0 200 OK\nContent-Type: image/gif\nContent-Length: " + std::to_string(gif.size()) + "\n\n" + gif);
    EXPECT_EQ(Get("/data.bin"), "HTTP/1.0 200 OK\nContent-Type: application/octet-stream\nContent-Length: 9\n\n" +
                                    std::string("\0\1\2binary", 9));
    // A HEAD request gets the body too, because it is treated like GET.
    EXPECT_EQ(BodyOf(Raw("HEAD /a.html HTTP/1.0\r\n\r\n")), "<html>a \xC3\xA9</html>") << "HEAD is served as GET";

    // A plain map covers one folder, so sub/b.html is refused under /docs although /tree, mapped
    // recursively, serves it above. This reply of 187 bytes is the reference for the other
    // refusals.
    const std::string forbidden = Get("/docs/sub/b.html");
    EXPECT_EQ(forbidden.size(), 187u);
    EXPECT_EQ(forbidden.find("HTTP/1.0 403 Forbidden\nContent-Type: text/html\n\n<HTML><HEAD>\n<TITLE>403 Access Denied"),
              0u);
    // Five different reasons, one answer: a prefix without its slash, a name that merely begins
    // like a prefix, a mapping removed by the call with one argument, a file found nowhere, and a
    // missing file in a recursive tree.
    for (const char* unmapped : {"/docs", "/docsa.html", "/gone/a.html", "/nothing.html", "/tree/missing.html"})
        EXPECT_EQ(Get(unmapped), forbidden) << unmapped;
    EXPECT_NE(Log().find("WebConnection::ServeUrl() - asked to serve '/docsa.html', but that's not mapped to anything\n"),
              std::string::npos);

    // one request per connection, also after a keep-alive request
    const int fd = Connect(address_, port_);
    const std::string keep = "GET /a.html HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";
    send(fd, keep.data(), keep.size(), MSG_NOSIGNAL);
    bool closed = false;
    // The client asks to keep the connection, yet the server closes it after one reply. closed
    // must be true, or the read merely ran out of time.
    const std::string reply = ReadToEnd(fd, 60000, &closed);
    close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(BodyOf(reply), "<html>a \xC3\xA9</html>");
    // curl is given two addresses in one run and has to open a second connection for the second
    // one.
    const rez_test::ChildResult two = Curl({"--http1.1", Url("/a.html"), Url("/index.html")});
    EXPECT_EQ(two.exit_status, 0);
    EXPECT_NE(two.out.find("<html>root page</html>"), std::string::npos) << two.out;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, EventsGetTheirArgumentsAndTypedFormValues) {
    Page("next.html", "<html>next page</html>");
    Start(R"(
w.map('/', PAGES);
w.map('/do', 'event://echo');
function describe(v) { return v === null ? 'null' : typeof v + ':' + v; }
w.listen('echo', function (s, a, b) {
  var f = s.currentForm;
  out('echo ', arguments.length, ' ', a, ' ', b, ' ', [f.count, f.flag, f.name, f.empty, f.n, f.m].map(describe).join(','));
  return '<html>echo ' + a + '/' + b + ' event://more</html>';
});
w.map('/after', 'event://after');
w.listen('after', function (s) {
  var f = s.currentForm;
  out('after ', ['count', 'flag', 'name', 'empty', 'n', 'm'].filter(function (k) { return k in f; }).length);
  return '/next.html';
});
w.map('/five', 'event://five'); w.listen('five', function () { return 5; });
w.map('/none', 'event://none'); w.listen('none', function () { });
w.map('/nobody', 'event://nobody');
w.map('/upper', 'event://upper'); w.listen('upper', function () { return '<HTML>x</HTML>'; });
w.startListening(PORT);
)");
    // The path segments behind the mapped prefix become the handler's arguments after the session,
    // so /do/x/y gives three: s, x and y. The query z is not among them.
    const std::string echo = Post("/do/x/y?z", "count=12&flag=TRUE&name=Bob&empty=&n=007&m=-5");
    EXPECT_EQ(echo, "HTTP/1.0 200 OK\nContent-Type: text/html; charset=utf-8\nContent-Length: 40\n\n"
                    "<html>echo x/y event%3A%2F%2Fmore</html>");
    // Digits become a number (007 is 7), TRUE a boolean and an empty value null. The value -5
    // stays a string.
    EXPECT_NE(Log().find("echo 3 x y number:12,boolean:true,string:Bob,null,number:7,string:-5\n"), std::string::npos)
        << Log();
    EXPECT_EQ(BodyOf(Get("/after")), "<html>next page</html>") << "a URL result is served in its place";
    EXPECT_NE(Log().find("after 0\n"), std::string::npos) << "no form value outlives its request\n" << Log();
    EXPECT_EQ(BodyOf(Get("/event://after")), "<html>next page</html>") << "an event URL itself";
    // An event link is also recognised behind other path segments, which is where a browser puts
    // it when it resolves a relative link from a deeper page.
    EXPECT_EQ(BodyOf(Get("/x/event%3A%2F%2Fafter")), "<html>next page</html>");

    // A number, no result at all and an event without a listener lead to the same 501 page. The
    // log lines checked below tell the cases apart.
    const std::string not_implemented = Get("/five");
    EXPECT_EQ(not_implemented.size(), 236u);
    EXPECT_EQ(not_implemented.find("HTTP/1.0 501 Not Implemented\nContent-Type: text/html\n\n"), 0u);
    EXPECT_EQ(Get("/none"), not_implemented);
    EXPECT_EQ(Get("/nobody"), not_implemented);
    EXPECT_EQ(Get("/upper").size(), 187u) << "<HTML> is no page: it is taken as a URL, and nothing answers it";
    const std::string log = Log();
    EXPECT_NE(log.find("WebConnection::ServeEvent() - handler for event five returned nothing\n"), std::string::npos);
    EXPECT_NE(log.find("WebConnection::ServeEvent() - handler for event none returned nothing\n"), std::string::npos);
    EXPECT_NE(log.find("WebConnection::ServeEvent() - no one listening for event nobody\n"), std::string::npos);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, MappedErrorPagesKeepTheirStatusAndUnknownSessionsGet412) {
    Page("403.html", "<html>our own 403</html>");
    Start("w.map('/', PAGES); w.map('/do', 'event://nobody'); w.startListening(PORT);\n");
    // With a 403.html in the mapped folder, its text takes the place of the built-in page while
    // the status stays 403.
    EXPECT_EQ(Get("/missing.html"),
              "HTTP/1.0 403 Forbidden\nContent-Type: text/html; charset=utf-8\nContent-Length: 24\n\n<html>our own 403</html>");
    // Neither /index.html nor /x exists here, yet both give 412 and not 403: the session is
    // checked before the URL is looked up. An id that is not a number is treated like an unknown
    // one.
    const std::string expired = Get("/index.html?SESSION:12345");
    EXPECT_EQ(expired.size(), 270u);
    EXPECT_EQ(expired.find("HTTP/1.0 412 Expired\nContent-Type: text/html\n\n"), 0u);
    EXPECT_NE(expired.find("<a href=\"/\">home page</a>"), std::string::npos) << "the built-in page keeps its link";
    EXPECT_EQ(Get("/x?SESSION:abc"), expired);
    // Nothing is mapped for the 501 case, so the built-in page of 236 bytes answers.
    EXPECT_EQ(Get("/do").size(), 236u);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, SessionsTravelInLinksAndExpireAfterAnIdleHour) {
    const std::string clock = scratch_.File("clock");
    // An absolute time makes the faked clock stand still until the file is rewritten, so the idle
    // times below are exact.
    WriteWholeFile(clock, "2030-01-01 00:00:00\n");
    Page("index.html", "<html><a href=\"page.html\">in</a> <a href='http://other.example/'>out</a>"
                       "<a href=\"event://count\">count</a></html>");
    Page("plain.htm", "<html><a href=\"page.html\">in</a></html>");
    // The pattern is searched in the URL: html$ matches index.html but not plain.htm, whose link
    // therefore stays without a marker.
    Start(R"(
w.map('/', PAGES);
w.enableSessions('html$');
w.listen('count', function (s) { s.n = (s.n || 0) + 1; return '<html>n=' + s.n + '</html>'; });
w.startListening(PORT);
)",
          {}, FakedClock(clock));
    const std::string page = BodyOf(Get("/index.html"));
    std::smatch found;
    // The id is taken from the link as a browser would get it; the later requests name this
    // session with it.
    ASSERT_TRUE(std::regex_search(page, found, std::regex("page\\.html\\?SESSION:([0-9]+)\""))) << page;
    const std::string id = found[1];
    EXPECT_NE(id, "0");
    EXPECT_EQ(page, "<html><a href=\"page.html?SESSION:" + id + "\">in</a> <a href='http://other.example/'>out</a>"
                    "<a href=\"event%3A%2F%2Fcount?SESSION:" + id + "\">count</a></html>")
        << "no marker for another site";
    EXPECT_EQ(BodyOf(Get("/plain.htm")), "<html><a href=\"page.html\">in</a></html>") << "no session for this URL";
    EXPECT_EQ(BodyOf(Get("/event%3A%2F%2Fcount?SESSION:" + id)), "<html>n=1</html>");
    EXPECT_EQ(BodyOf(Get("/event%3A%2F%2Fcount?SESSION:" + id)), "<html>n=2</html>") << "the same data object";
    EXPECT_EQ(BodyOf(Get("/event%3A%2F%2Fcount")), "<html>n=1</html>") << "a new session for a URL without marker";

    // This visit at 00:59:59 also restarts the idle time. The next one at 02:00:00 comes 3601 s
    // after it, one second past the hour.
    WriteWholeFile(clock, "2030-01-01 00:59:59\n");
    EXPECT_EQ(BodyOf(Get("/event%3A%2F%2Fcount?SESSION:" + id)), "<html>n=3</html>") << "idle for 3599 s: found";
    WriteWholeFile(clock, "2030-01-01 02:00:00\n");
    EXPECT_EQ(Get("/event%3A%2F%2Fcount?SESSION:" + id).size(), 270u) << "idle for 3601 s: ended";
    WriteWholeFile(clock, "2030-01-01 02:00:01\n");
    EXPECT_EQ(Stop(), 0);
}

// Two pages drive themselves on load: index.html submits its form to the save event, whose result
// is reply.html, and that page clicks its link to the next event. The name and age reach the last
// page only if the session marker is carried by both the form's action and the link.
TEST_F(WebServerScript, ChromiumPostsTheSessionFormAndFollowsTheEventLink) {
    Page("index.html", R"HTML(<html><body onload="document.forms[0].submit()">
<form action="event://save" method="post"><input name="who" value="Ann"><input name="age" value="42"></form>
</body></html>)HTML");
    Page("reply.html", R"HTML(<html><body onload="document.links[0].click()">
<a href="event://next/again">next</a></body></html>)HTML");
    Start(R"(
w.map('/', PAGES);
w.enableSessions();
w.listen('save', function (s) { s.who = s.currentForm.who; s.age = s.currentForm.age; return '/reply.html'; });
w.listen('next', function (s, word) {
  return '<html><body><p id="r">' + [s.who, typeof s.age, s.age, word, s.currentForm.who === undefined].join('|') +
         '</p></body></html>'; });
w.startListening(PORT);
)");
    rez_test::ChildOptions slow;
    slow.timeout_ms = 120000;
    // The virtual time budget lets the scripted page changes happen before the DOM is printed. Ann
    // and 42 come from session data; the final "true" shows that the form values did not outlast
    // their own request.
    const rez_test::ChildResult browser = rez_test::RunChild(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=5000", "--dump-dom",
         "--user-data-dir=" + scratch_.File("chromium"), Url("/index.html")},
        slow);
    EXPECT_NE(browser.out.find("<p id=\"r\">Ann|number|42|again|true</p>"), std::string::npos)
        << browser.out << browser.err << Log();
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, FilesAreServedWhileAHandlerKeepsTheScriptBusy) {
    Page("a.html", "<html>a</html>");
    // The slow handler spins on the script's thread until a folder named release appears in the
    // pages folder, so the test decides when it ends. The limit of two minutes keeps it from
    // spinning forever.
    Start(R"(
w.map('/', PAGES);
var Directory = include('Directory');
var d = new Directory();
w.listen('slow', function () {
  out('slow start');
  var until = new Date().getTime() + 120000;
  while (new Date().getTime() < until && !d.directoryExists(PAGES + '/release')) { }
  out('slow end');
  return '<html>slow</html>';
});
w.startListening(PORT);
)");
    std::string slow;
    // Get() blocks until the handler returns, so it needs a thread of its own.
    std::thread caller([&] { slow = Get("/event://slow"); });
    // Without this wait, the requests below might be answered before the handler holds the script
    // thread, and would prove nothing.
    ASSERT_TRUE(WaitForLog("slow start\n")) << Log();
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>");
    EXPECT_EQ(Get("/event://unheard?SESSION:1").size(), 270u) << "a session check needs no script either";
    // Read before the release folder is made: both answers above came while the script was still
    // held.
    EXPECT_EQ(Log().find("slow end"), std::string::npos) << "the handler was still running";
    ASSERT_EQ(mkdir((pages_ + "/release").c_str(), 0755), 0);
    caller.join();
    EXPECT_EQ(BodyOf(slow), "<html>slow</html>");
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, RequestLimitsAnswerBeforeBuffering) {
    Page("a.html", "<html>a</html>");
    Start("w.map('/', PAGES); w.map('/do', 'event://echo');\n"
          "w.listen('echo', function (s) { return '<html>' + s.currentForm.k + '</html>'; });\n"
          "w.startListening(PORT);\n");
    // 16777217 is 16 MiB plus one byte. The request carries the header alone, so the refusal can
    // rest on nothing but the announced length.
    EXPECT_EQ(Raw("POST /do HTTP/1.0\r\nContent-Length: 16777217\r\n\r\n").find("HTTP/1.0 413 Content Too Large\n"), 0u)
        << "no body byte was needed for the refusal";
    EXPECT_EQ(Get("/" + std::string(20000, 'u')).find("HTTP/1.0 414 URI Too Long\n"), 0u) << "the request line alone";
    // A negative, non-numeric, empty or split length is refused with 400, although a body follows.
    for (const char* length : {"-1", "abc", "", "1 2"})
        EXPECT_EQ(Raw(std::string("POST /do HTTP/1.0\r\nContent-Length: ") + length + "\r\n\r\nk=1")
                      .find("HTTP/1.0 400 Bad Request\n"),
                  0u)
            << length;
    // X-Content-Length must not be taken for the real header. With 99 as the length, the server
    // would wait for bytes that never come.
    EXPECT_EQ(BodyOf(Raw("POST /do HTTP/1.0\r\nX-Content-Length: 99\r\nContent-Length: 3\r\n\r\nk=1")), "<html>1</html>");
    // a 16 MiB body is taken, and read in linear time (the deadline is 30 s)
    const std::string big = "k=" + std::string(16 * 1024 * 1024 - 2, 'x');
    // The body is exactly 16777216 bytes, the largest that is accepted.
    const std::string reply = Post("/do", big);
    // The handler returns the value without its "k=" (2 bytes) but inside <html></html> (13
    // bytes), so 16777214 + 13 = 16777227 is expected.
    EXPECT_EQ(HeadOf(reply), "HTTP/1.0 200 OK\nContent-Type: text/html; charset=utf-8\nContent-Length: " +
                                 std::to_string(big.size() - 2 + 13))
        << Log();

    // a head that never ends: refused once 16 KiB came, while 100 MB were on their way
    const int fd = Connect(address_, port_);
    ASSERT_GE(fd, 0);
    // Written by the flooding thread and read by the main one while the flood runs, hence atomic.
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        const std::string chunk(65536, 'a');
        (void)send(fd, "GET /a.html HTTP/1.0\r\nX: ", 25, MSG_NOSIGNAL);
        // Ends when 100 MB are out or when send fails, which happens once the server has closed
        // the connection.
        while (sent.load() < 100u * 1000 * 1000) {
            const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        shutdown(fd, SHUT_WR);
    });
    std::string refused;
    std::size_t sent_at_reply = 0;
    char first[256];
    pollfd wait{fd, POLLIN, 0};
    // Waits for the reply's first byte and samples the counter before reading it. sent_at_reply is
    // then what the client had handed over by that time, bytes still in socket buffers included,
    // which is why the bound below is 20 MB and not 16 KiB.
    if (poll(&wait, 1, 60000) == 1) {
        sent_at_reply = sent.load();
        const ssize_t n = recv(fd, first, sizeof(first), 0);
        if (n > 0) refused.assign(first, static_cast<std::size_t>(n));
    }
    refused += ReadToEnd(fd);
    flood.join();
    close(fd);
    EXPECT_EQ(refused.find("HTTP/1.0 431 Request Header Fields Too Large\n"), 0u) << refused.substr(0, 100);
    EXPECT_LT(sent_at_reply, 20u * 1000 * 1000) << "refused long before the stream ended";
    EXPECT_LT(sent.load(), 100u * 1000 * 1000) << "the server stopped reading";
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>") << Log();
    EXPECT_EQ(Stop(), 0) << Log();
}

TEST_F(WebServerScript, SlowClientsGet408AndIdleOnesCostNoService) {
    // 2,000 idle connections need descriptors on both sides
    rlimit files{};
    // The soft limit can be raised without privileges as far as the hard one. This has to come
    // before Start(), as the child inherits the limit.
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 5000) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    ASSERT_GE(files.rlim_cur, 5000u);
    Page("a.html", "<html>a</html>");
    Start("w.map('/', PAGES); w.startListening(PORT);\n");
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        const int fd = Connect(address_, port_);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // slowloris: a byte now and then, never a whole head
    std::vector<int> slow;
    for (int i = 0; i < 5; ++i) slow.push_back(Connect(address_, port_));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>") << "served beside 2,000 idle connections";
    const rez_test::ChildResult curl = Curl({Url("/a.html")});
    EXPECT_NE(curl.out.find("<html>a</html>"), std::string::npos);
    std::atomic<bool> dripping{true};
    // Sends one byte on each slow connection every half second. The text has a single line break
    // and starts over at its end, so the empty line that would finish the head never appears.
    std::thread drip([&] {
        const std::string head = "GET /a.html HTTP/1.0\r\nX-Slow: ";
        for (std::size_t i = 0; dripping.load(); ++i) {
            for (int fd : slow) (void)send(fd, &head[i % head.size()], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // A byte arrives every half second right up to the refusal, so the deadline must run from the
    // start of the request; a limit on the pause between bytes would not fire.
    for (int fd : slow) {
        const std::string reply = ReadToEnd(fd, 120000);
        EXPECT_EQ(reply.find("HTTP/1.0 408 Request Timeout\n"), 0u) << reply;
    }
    dripping.store(false);
    drip.join();
    // The clock was started after the connections were opened, so a margin of five seconds is left
    // below the 30.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(25)) << "not before the 30 s";
    // the idle ones sent nothing: closed without a word
    for (int fd : idle) {
        // closed tells a connection the server ended from one still open when the read ran out of
        // time; both would give an empty text.
        bool closed = false;
        EXPECT_EQ(ReadToEnd(fd, 60000, &closed), "");
        EXPECT_TRUE(closed);
        close(fd);
    }
    for (int fd : slow) close(fd);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, TraversalIsRefusedBeforeAnyFileIsOpened) {
    const std::string outside = scratch_.File("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteWholeFile(outside + "/secret.html", "<html>secret</html>");
    Page("sub/a.html", "<html>a</html>");
    // SECRET_DIR is set in the server's environment, so a URL with $(SECRET_DIR) would lead to the
    // outside folder if the server expanded it.
    Start("w.mapRecursive('/', PAGES + '/sub'); w.map('/flat', PAGES + '/sub'); w.startListening(PORT);\n", {},
          {"SECRET_DIR=" + outside});
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>");
    const std::string forbidden = Get("/nothing.html");
    ASSERT_EQ(forbidden.size(), 187u);
    // Dots and slashes appear plain and percent-encoded in both cases, next to backslashes, a zero
    // byte and a variable. %252e is encoded twice: one decoding leaves %2e, which must not be
    // decoded again.
    const char* attempts[] = {
        "/%2e%2e/outside/secret.html", "/..%2foutside/secret.html",  "/%2E%2E%2Foutside%2Fsecret.html",
        "/..%5coutside%5csecret.html", "/a.html%00.gif",             "/$(SECRET_DIR)/secret.html",
        "/%24(SECRET_DIR)/secret.html", "/flat/..%2fsub%2fa.html",   "/%252e%252e/outside/secret.html",
        "/a%7c.html",
    };
    for (const char* attempt : attempts) {
        // The reply must equal that for a file that does not exist, so it tells nothing about what
        // lies outside.
        EXPECT_EQ(Get(attempt), forbidden) << attempt;
        // Without --path-as-is, curl would resolve the dot segments itself and send a harmless
        // path.
        const rez_test::ChildResult curl = Curl({"--path-as-is", Url(attempt)});
        EXPECT_NE(curl.out.find("HTTP/1.0 403 Forbidden"), std::string::npos) << attempt << curl.out;
    }
    EXPECT_EQ(Log().find("unable to load"), std::string::npos) << "no file was opened\n" << Log();
    // The log shows the URL with the variable as it was written, not its value.
    EXPECT_NE(Log().find("WebConnection::ServeUrl() - asked to serve '/$(SECRET_DIR)/secret.html', but that's not "
                         "mapped to anything\n"),
              std::string::npos);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, ResetsDuringTransfersAndHandlersLeaveNoDescriptorBehind) {
    // 8 MiB is far more than the few kilobytes the clients take before they reset, so the server
    // is still sending when the connection breaks.
    std::string big(8 * 1024 * 1024, 'g');
    Page("big.gif", big);
    Page("a.html", "<html>a</html>");
    Start(R"(
w.map('/', PAGES);
var Directory = include('Directory');
var d = new Directory();
w.listen('slow', function () {
  out('slow start');
  var until = new Date().getTime() + 120000;
  while (new Date().getTime() < until && !d.directoryExists(PAGES + '/release')) { }
  return '<html>slow</html>';
});
w.startListening(PORT);
)");
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>");
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(pid_) > 0; }));
    // Taken after one complete request. The count must come back to this level after ten broken
    // transfers and one abandoned handler call.
    const int baseline = OpenDescriptors(pid_);
    for (int i = 0; i < 10; ++i) {
        const int fd = Connect(address_, port_);
        ASSERT_GE(fd, 0);
        const std::string request = "GET /big.gif HTTP/1.0\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char some[4096];
        (void)recv(fd, some, sizeof(some), 0);
        ResetClose(fd);
    }
    const int waiting = Connect(address_, port_);
    const std::string slow = "GET /event://slow HTTP/1.0\r\n\r\n";
    send(waiting, slow.data(), slow.size(), MSG_NOSIGNAL);
    // The reset below has to hit a request whose handler is already running, not one still waiting
    // in the queue.
    ASSERT_TRUE(WaitForLog("slow start\n"));
    ResetClose(waiting);
    ASSERT_EQ(mkdir((pages_ + "/release").c_str(), 0755), 0);
    // 65 is the size of the head: 16 for the status line, 24 each for type and length, and 1 for
    // the empty line.
    EXPECT_EQ(Get("/big.gif").size(), big.size() + 65) << "still serving whole files";
    // the baseline may still hold the first request's connection, which the
    // worker closes a moment after the client read the reply's end
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(pid_) <= baseline; })) << OpenDescriptors(pid_) << " vs " << baseline;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, EndsWithinSecondsWhileConnectionsAndHandlerCallsAreOpen) {
    Page("a.html", "<html>a</html>");
    // The end handler posts the quit before it returns, so code 3 is already queued while its own
    // reply is still to be sent.
    Start(R"(
w.map('/', PAGES);
w.listen('never', function () { return '<html>never</html>'; });
w.listen('end', function () { CurrentWorkspace.postQuitEvent(3); out('ending'); return '<html>ending</html>'; });
w.startListening(PORT);
)");
    std::vector<int> open_connections;
    // Twenty clients connect and send nothing, so the server has open connections without a
    // request when it ends.
    for (int i = 0; i < 20; ++i) open_connections.push_back(Connect(address_, port_));
    // an event queued behind the quit: the application never runs it
    const int fd = Connect(address_, port_);
    const std::string end = "GET /event://end HTTP/1.0\r\n\r\n";
    send(fd, end.data(), end.size(), MSG_NOSIGNAL);
    const std::string late = "GET /event://never HTTP/1.0\r\n\r\n";
    std::vector<int> late_ones;
    // These requests race with the quit, so their handler may or may not get its turn.
    for (int i = 0; i < 3; ++i) {
        late_ones.push_back(Connect(address_, port_));
        send(late_ones.back(), late.data(), late.size(), MSG_NOSIGNAL);
    }
    const int status = rez_test::WaitChild(pid_, std::chrono::seconds(30));
    // The process must end with the code the handler posted, not with one caused by the
    // connections still open.
    EXPECT_EQ(status, 3) << Log();
    if (status != -1) pid_ = -1;
    for (int late_fd : late_ones) {
        const std::string reply = ReadToEnd(late_fd, 10000);
        // Three outcomes are right: closed without a reply, a 501 because the application ended,
        // or the page if the handler ran before the quit. Anything else, such as a half-written
        // head, is not.
        EXPECT_TRUE(reply.empty() || reply.find("HTTP/1.0 501") == 0 || reply.find("<html>never") != std::string::npos)
            << reply;
        close(late_fd);
    }
    close(fd);
    for (int open_fd : open_connections) close(open_fd);
}

// The handlers of a server that has answered many event requests, made after
// the application's data, live in the engine's newest heap chunks; quitting
// lets go of them before the engine gives those chunks back.
TEST_F(WebServerScript, QuitsWithItsCodeAfterServingEventsOverALargeDataSet) {
    // Quits with 5 if the handler ran exactly 600 times and with 6 otherwise, so the exit status
    // also checks the count of served events.
    Start(R"(
var rows = [];
for (var i = 0; i < 400000; i++) rows.push({n: i, text: 'row ' + i});
var served = 0;
w.map('/row', 'event://row');
w.listen('row', function (subject, n) { served++; return '<html>' + rows[Number(n)].text + '</html>'; });
w.listen('done', function () { CurrentWorkspace.postQuitEvent(served == 600 ? 5 : 6); return '<html>done</html>'; });
w.startListening(PORT);
)");
    // Asks for rows 0, 7, 14 and so on up to 4193. The text of each reply proves that the row's
    // number reached the handler as its argument.
    for (int i = 0; i < 600; ++i) {
        const std::string reply = Get("/row/" + std::to_string(i * 7));
        ASSERT_EQ(BodyOf(reply), "<html>row " + std::to_string(i * 7) + "</html>") << reply;
    }
    (void)Get("/event://done");  // its reply may be cut short by the application's end
    const int status = rez_test::WaitChild(pid_, std::chrono::seconds(60));
    if (status != -1) pid_ = -1;
    EXPECT_EQ(status, 5) << Log();
}

// The threads of the server that are blocked accepting on one descriptor.
std::vector<std::string> AcceptingThreads(pid_t pid, int fd) {
    // Reads each thread's syscall file in /proc, which begins with the number of the call the
    // thread is blocked in, followed by its arguments in hexadecimal. A thread that is running
    // shows no number and is left out. An unreadable task folder gives an empty list.
    std::vector<std::string> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return threads;
    char wanted[32];
    // The blank at the end keeps descriptor 0x1 from matching 0x10.
    std::snprintf(wanted, sizeof wanted, "288 0x%x ", fd);  // accept4 on that descriptor
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (ReadWholeFile(tasks + "/" + entry->d_name + "/syscall").rfind(wanted, 0) == 0) threads.push_back(entry->d_name);
    }
    closedir(dir);
    return threads;
}

// A listening socket that breaks under the server (here: shut down from outside
// through a copy of its descriptor) ends the accept threads of its port; the
// server's other port goes on serving.
TEST_F(WebServerScript, AcceptThreadsEndWhenTheirListeningSocketBreaks) {
    int other_port = 0;
    // The second port must differ from the fixture's, or the second startListening would be
    // refused.
    do other_port = rez_test::FreeLoopbackPort();
    while (other_port == port_);
    Page("alive.html", "<html>alive</html>");
    Start("w.map('/', PAGES); w.startListening(PORT); w.startListening(" + std::to_string(other_port) + ");\n");
    ASSERT_TRUE(rez_test::WaitForListener(address_, other_port));
    // A pidfd lets the test copy descriptors out of the server with pidfd_getfd. Such a copy
    // refers to the very same socket, so what is done to it also happens to the server's.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    ASSERT_GE(process, 0) << std::strerror(errno);
    int copy = -1;
    int target = -1;
    // Tries the server's descriptor numbers one by one; numbers that are not in use fail and are
    // skipped. Copies that turn out not to be the socket sought are closed at once.
    for (int fd = 0; fd < 1024 && copy < 0; ++fd) {
        const int candidate = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
        if (candidate < 0) continue;
        sockaddr_in at{};
        socklen_t length = sizeof at;
        int listening = 0;
        socklen_t size = sizeof listening;
        // An accepted connection has the same local port as the listening socket, so the port
        // alone is not enough; SO_ACCEPTCONN picks the one that listens.
        if (getsockname(candidate, reinterpret_cast<sockaddr*>(&at), &length) == 0 && at.sin_family == AF_INET &&
            ntohs(at.sin_port) == port_ && getsockopt(candidate, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
            listening != 0) {
            // copy is the number in this process, target the one in the server. The threads'
            // syscall files show the server's number.
            copy = candidate;
            target = fd;
        } else {
            close(candidate);
        }
    }
    close(process);
    ASSERT_GE(copy, 0) << "the listening socket of the port";
    std::vector<std::string> accepting;
    // A port has four accept threads. Waiting until all of them are blocked gives the complete
    // list of thread ids to watch.
    ASSERT_TRUE(WaitUntil([&] { return (accepting = AcceptingThreads(pid_, target)).size() == 4; }))
        << accepting.size();
    // shutdown acts on the shared socket and wakes the blocked accepts with an error. Closing the
    // copy alone would change nothing for the server.
    ASSERT_EQ(shutdown(copy, SHUT_RDWR), 0);
    close(copy);
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task/";
    // An ended thread disappears from the task folder, so each recorded id is looked up there.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return std::none_of(accepting.begin(), accepting.end(),
                                [&](const std::string& tid) { return access((tasks + tid).c_str(), F_OK) == 0; });
        },
        10000))
        << "the accept threads of the broken port still run";
    // Works like Raw(), but on the second port, because the fixture's helpers ask the port that no
    // longer accepts.
    auto ask = [&](const std::string& path) {
        const int fd = Connect(address_, other_port);
        if (fd < 0) return std::string("no connection");
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply = ReadToEnd(fd);
        close(fd);
        return reply;
    };
    const std::string page = ask("/alive.html");
    EXPECT_EQ(BodyOf(page), "<html>alive</html>") << page;
    // (the quitting request's own reply may be cut short by the application's end)
    (void)ask("/quit");
    // Stop() cannot be used here: it sends its quit request to the broken port. The request went
    // through ask() and the child is waited for directly.
    const int status = rez_test::WaitChild(pid_, std::chrono::seconds(60));
    if (status != -1) pid_ = -1;
    EXPECT_EQ(status, 0) << Log();
}

TEST_F(WebServerScript, CacheKeepsPagesByTheirWordsAndDropsTheLeastRecentlyUsed) {
    const std::string clock = scratch_.File("clock");
    // The time stands still until the file is rewritten, so a page's age is exactly the difference
    // between two written times.
    WriteWholeFile(clock, "2030-01-01 00:00:00\n");
    Page("plain.html", "<html>plain 1</html>");
    Page("zero.html", "<html><meta http-equiv=\"Cache-Control\" content=\"max-age=0\">zero 1</html>");
    Page("ten.html", "<html><meta http-equiv=\"Cache-Control\" content=\"max-age=600\">ten 1</html>");
    Page("nocache.html", "<html><meta http-equiv=\"Pragma\" content=\"no-cache\">nocache 1</html>");
    Page("outside.html", "<html>no-cache outside any tag, plain 1</html>");
    Page("pic.gif", "GIF no-cache 1");
    for (int i = 0; i < 1000; ++i) Page("many/f" + std::to_string(i) + ".txt", "old " + std::to_string(i));
    // The folder many needs its own mapping, because the one for / does not reach into subfolders.
    Start("w.map('/', PAGES); w.map('/many', PAGES + '/many'); w.loadFile(PAGES + '/pic.gif');\n"
          "out('loadFile ', w.loadFile(PAGES + '/plain.html'), ' ', w.loadURL('/plain.html'), ' ', w.loadURL('/none'));\n"
          "w.startListening(PORT);\n",
          {}, FakedClock(clock));
    EXPECT_NE(Log().find("loadFile <html>plain 1</html> <html>plain 1</html> null\n"), std::string::npos) << Log();
    const char* names[] = {"plain.html", "zero.html", "ten.html", "nocache.html", "outside.html", "pic.gif"};
    // The first request for each page puts version 1 into the cache.
    for (const char* name : names) EXPECT_NE(Get(std::string("/") + name).find(" 1"), std::string::npos) << name;
    // Raises the last " 1" of each file to " 2". From here on, the number in a reply tells whether
    // it came from the cache or from the disk.
    for (const char* name : names) {
        std::string text = ReadWholeFile(pages_ + "/" + name);
        text.replace(text.rfind(" 1"), 2, " 2");
        Page(name, text);
    }
    auto body = [&](const char* name) { return BodyOf(Get(std::string("/") + name)); };
    EXPECT_NE(body("plain.html").find("plain 1"), std::string::npos) << "kept for three hours";
    EXPECT_NE(body("zero.html").find("zero 2"), std::string::npos) << "max-age=0: reloaded at every use";
    EXPECT_NE(body("ten.html").find("ten 1"), std::string::npos);
    EXPECT_NE(body("nocache.html").find("nocache 2"), std::string::npos);
    EXPECT_NE(body("outside.html").find("plain 1"), std::string::npos) << "words outside tags mean nothing";
    EXPECT_EQ(body("pic.gif"), "GIF no-cache 1") << "pictures are not scanned";

    // 600 s after the first load, which is just the age ten.html allows; plain.html has no limit
    // of its own and stays.
    WriteWholeFile(clock, "2030-01-01 00:10:00\n");
    EXPECT_NE(body("ten.html").find("ten 2"), std::string::npos) << "stale after 600 s";
    EXPECT_NE(body("plain.html").find("plain 1"), std::string::npos);
    // 10800 s after plain.html was loaded.
    WriteWholeFile(clock, "2030-01-01 03:00:00\n");
    EXPECT_NE(body("plain.html").find("plain 2"), std::string::npos) << "stale after three hours";

    // 1,000 entries at most: the least recently used goes first
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(BodyOf(Get("/many/f" + std::to_string(i) + ".txt")), "old " + std::to_string(i));
    // The 1,000 files just fetched fill the cache and have pushed out the earlier pages. Changing
    // the first two and the last on disk shows which entries are still held.
    for (int i : {0, 1, 999}) Page("many/f" + std::to_string(i) + ".txt", "new");
    EXPECT_EQ(BodyOf(Get("/many/f999.txt")), "old 999") << "just used: kept";
    // This load takes a slot and so pushes out f0. Loading f0 afresh below then pushes out f1. The
    // order of these requests is part of the test.
    EXPECT_NE(body("plain.html").find("plain 2"), std::string::npos) << "dropped long ago, loaded afresh";
    EXPECT_EQ(BodyOf(Get("/many/f0.txt")), "new") << "the least recently used made room";
    EXPECT_EQ(BodyOf(Get("/many/f1.txt")), "new") << "and the next one for it";
    WriteWholeFile(clock, "2030-01-01 03:00:01\n");
    EXPECT_EQ(Stop(), 0);
}

namespace {

TEST_F(WebServerScript, PagesPassTheirFiltersInSlotOrder) {
    // A reference is @ followed by digits: leading zeros do not matter (@0012 is 12), an unknown
    // number such as @99 becomes empty, and @ without a digit directly behind it stays as written.
    Page("refs.html", "@12 and @13|@12@13|@0012|a@12b|@ 12|@x|[@99]|@");
    Page("refs.html.bak", "@12");
    Page("report.txt", "R");
    // The same content under a name in capitals: the pattern 'report' minds case, although mapped
    // prefixes do not.
    Page("REPORT.txt", "R");
    Page("order.txt", "O");
    Page("form.html", R"HTML(<form><input type="text" name="who" value="Ann"></form>)HTML");
    // Some of these calls must have no effect: an empty pattern, null for a pattern that was not
    // added, and the number 5 as a filter. The function for .txt returns 42, which is not a
    // string, so the text it was given goes on unchanged.
    Start(R"(
var Messages = include('Messages');
w.map('/', PAGES);
var m = new Messages();
m.loadText('<messages><AUTO12>Name</AUTO12><AUTO13>Age</AUTO13></messages>');
w.onLoad('\\.html$', m);
w.onLoad('report', function (s, t) { return t + ':report:' + (this === w) + ':' + typeof s; });
w.onLoad('', function (s, t) { return 'empty pattern applied'; });
w.onLoad('order', function (s, t) { return t + 'A'; });
w.onLoad('order', function (s, t) { return t + 'A2'; });
w.onLoad('order\\.', function (s, t) { return t + 'B'; });
w.onLoad('order');
w.onLoad('order\\.', function (s, t) { return t + 'C'; });
w.onLoad('order', function (s, t) { return t + 'D'; });
w.onLoad('ORDER', null);
w.onLoad('form', function (s, t) { var was = s.currentForm.who; s.currentForm.who = 'Bob'; return t + '|' + was; });
w.onLoad('form', 5);
w.onLoad('\\.txt$', function () { return 42; });
w.startListening(PORT);
)");
    // Each body shows which filters ran and in what order, since the functions append their mark
    // to the text.
    const struct {
        const char* url;
        const char* body;
    } cases[] = {
        {"/refs.html", "Name and Age|NameAge|Name|aNameb|@ 12|@x|[]|@"},
        {"/refs.html.bak", "@12"},
        {"/report.txt", "R:report:true:object"},
        {"/REPORT.txt", "R"},
        // A, A2, B added; both entries of "order" removed; C and D took their slots
        {"/order.txt", "OCDB"},
        // the field's value as the function set it, in the markup writer's form
        {"/form.html", R"HTML(<form><input type="text" name="who" value="Bob"/></form>|Ann)HTML"},
    };
    for (const auto& c : cases) {
        const std::string reply = Get(c.url);
        EXPECT_EQ(BodyOf(reply), c.body) << c.url << "\n" << reply << Log();
    }
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, PagesWithoutFieldsGoOutAsWrittenThroughFunctionsAndIncludes) {
    // words of fields in the text, an empty element, spacing in <pre> and in a
    // script: none of it may come out in the markup writer's form
    const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n"
                             "<p>Host name: <span class=\"bar\"></span></p>\n<pre>input\n   select  name</pre>\n"
                             "<script>\n// a comment\nvar x = '<b>' + 1;\n</script>\n"
                             "<!--#exec cgi=\"event://who\"--></body></html>";
    Page("plain.html", page);
    Page("field.html", "<html><form><input type=\"text\" name=\"who\" value=\"Ann\"></form>\n<pre>a\n  b</pre></html>");
    // The filter function changes one word and the include calls a handler. The handler's anchor
    // has a name attribute, but it is no form field and must not bring in the markup writer.
    Start(R"(
w.map('/', PAGES);
w.onLoad('\\.html$', function (s, t) { return t.replace('Host', 'The host'); });
w.listen('who', function (s) { return '<a name="top">name</a>'; });
w.startListening(PORT);
)");
    // Built from the page as written, with just the two intended replacements, so any other
    // changed byte makes the comparison fail.
    std::string expected = page;
    expected.replace(expected.find("Host"), 4, "The host");
    expected.replace(expected.find("<!--#exec"), std::string("<!--#exec cgi=\"event://who\"-->").size(),
                     "<a name=\"top\">name</a>");
    EXPECT_EQ(BodyOf(Get("/plain.html")), expected) << Log();
    // a page with a field still takes the writer's form, as its values are written back
    const std::string field = BodyOf(Get("/field.html"));
    // In the writer's form the input is closed with "/>", the line break before <pre> is gone and
    // the spacing inside it is reduced to one blank.
    EXPECT_NE(field.find("<input type=\"text\" name=\"who\" value=\"Ann\"/></form><pre>a b</pre></html>"),
              std::string::npos)
        << field << Log();
    EXPECT_EQ(Stop(), 0);
}

// A cached file keeps the answer it was first sent with only as long as
// nothing would change it: a filter or session pattern added later applies
// to the very next request, and the bytes are those of a fresh answer.
TEST_F(WebServerScript, CachedAnswersGiveWayToLaterFiltersAndSessions) {
    // Holds what later changes could touch: a plain link for the session marker, an event link
    // that is encoded on the way out, and a character of two bytes.
    Page("late.html", "<html><a href=\"next.html\">n</a> <a href=\"event://x\">e</a> caf\xC3\xA9</html>");
    std::string picture = "GIF89a";
    for (int i = 0; i < 70000; ++i) picture.push_back(static_cast<char>(i * 7));
    Page("late.gif", picture);
    // The events let the test add a filter, remove it and switch sessions on while the server runs
    // and the page is already cached.
    Start(R"(
w.map('/', PAGES);
w.listen('filter', function () { w.onLoad('late\\.html$', function (s, t) { return t + '!'; }); return '<html>f</html>'; });
w.listen('unfilter', function () { w.onLoad('late\\.html$'); return '<html>u</html>'; });
w.listen('sessions', function () { w.enableSessions('late'); return '<html>s</html>'; });
w.startListening(PORT);
)");
    const std::string body = "<html><a href=\"next.html\">n</a> <a href=\"event%3A%2F%2Fx\">e</a> caf\xC3\xA9</html>";
    const std::string head = "HTTP/1.0 200 OK\nContent-Type: text/html; charset=utf-8\nContent-Length: ";
    EXPECT_EQ(Get("/late.html"), head + std::to_string(body.size()) + "\n\n" + body) << Log();
    EXPECT_EQ(Get("/late.html"), head + std::to_string(body.size()) + "\n\n" + body) << "served again from the cache";
    EXPECT_EQ(Get("/late.gif"), "HTTP/1.0 200 OK\nContent-Type: image/gif\nContent-Length: " +
                                    std::to_string(picture.size()) + "\n\n" + picture);
    EXPECT_EQ(Get("/late.gif"), "HTTP/1.0 200 OK\nContent-Type: image/gif\nContent-Length: " +
                                    std::to_string(picture.size()) + "\n\n" + picture);
    EXPECT_EQ(BodyOf(Get("/event%3A%2F%2Ffilter")), "<html>f</html>");
    // The filter adds one character, so the announced length must grow by one too; a length kept
    // from the cached answer would be wrong.
    EXPECT_EQ(Get("/late.html"), head + std::to_string(body.size() + 1) + "\n\n" + body + "!");
    EXPECT_EQ(BodyOf(Get("/event%3A%2F%2Funfilter")), "<html>u</html>");
    // With the filter removed, the page must be as it was at first, without the "!".
    EXPECT_EQ(BodyOf(Get("/late.html")), body);
    EXPECT_EQ(BodyOf(Get("/event%3A%2F%2Fsessions")), "<html>s</html>");
    const std::string marked = BodyOf(Get("/late.html"));
    // The link now carries a session id, and the accented character has come through the rewriting
    // whole.
    EXPECT_TRUE(std::regex_search(marked, std::regex("next\\.html\\?SESSION:[0-9]+\"")) &&
                marked.find("caf\xC3\xA9") != std::string::npos)
        << marked;
    EXPECT_EQ(Stop(), 0);
}

TEST_F(WebServerScript, IncludesCallHandlersAndNestOnPagesAndHandlerResults) {
    // The digits mark the places between the includes, so the result shows what became of each.
    // Capitals, single quotes, blanks around the equals sign and even a missing blank after exec
    // are accepted.
    Page("inc.txt", "1<!--#exec cgi=\"event://hello/x\"-->2<!--#EXEC CGI = 'event://hello/y' -->3"
                    "<!--#execcgi=\"event://hello\"-->4<!--#include file=\"z\"-->5<!--#exec cgi=\"event://nobody/q\"-->6"
                    "<!--#exec cgi=\"event://WebCallbackEvent-Private\"-->7<!--#exec cgi=\"event://outer\"-->8"
                    "<!--#exec cgi=\"event://loop\"-->9");
    // a page without form fields keeps its own spacing; one with a field hands
    // it to the handler and shows what the handler set
    Page("spaced.html", "<html>\n<pre>a\n  b</pre><!--#exec cgi=\"event://hello/s\"-->\n</html>");
    Page("field.html", "<html><form><input type=\"text\" name=\"who\" value=\"Ann\"></form>"
                       "<!--#exec cgi=\"event://rename\"--></html>");
    Start(R"(
var Messages = include('Messages');
w.map('/', PAGES);
w.listen('rename', function (s) { var was = s.currentForm.who; s.currentForm.who = 'Bob'; return was; });
w.map('/page', 'event://page');
var m = new Messages();
m.loadText('<messages><AUTO12>Name</AUTO12></messages>');
w.onLoad('^/page$', m);
w.listen('hello', function (s, a) { return '[' + typeof s + ':' + a + ']'; });
w.listen('outer', function (s) { return '<!--#exec cgi="event://hello/inner"-->'; });
w.listen('loop', function (s) { return 'L<!--#exec cgi="event://loop"-->'; });
w.listen('page', function (s) { return '<html>@12<!--#exec cgi="event://hello/h"--></html>'; });
w.startListening(PORT);
)");
    // The page's first five handler calls leave 95 of a page's 100 to the loop;
    // the include past them goes without a call.
    const std::string loops(100 - 5, 'L');
    // An include of another kind stays in the text as it is; one whose event has no listener is
    // removed, hence "567". What a handler returns is searched for includes again: outer gives
    // hello/inner, and loop calls itself.
    EXPECT_EQ(BodyOf(Get("/inc.txt")),
              "1[object:x]2[object:y]3[object:undefined]4<!--#include file=\"z\"-->567[object:inner]8" + loops + "9")
        << Log();
    EXPECT_NE(Log().find("WebFilter::ProcessSSI() - more than 100 includes in one page; the rest are removed\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("WebFilter::ProcessSSI() - no one listening for event nobody/q\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("WebFilter::ProcessSSI() - no one listening for event WebCallbackEvent-Private\n"),
              std::string::npos)
        << Log();
    // A handler's result passes the same steps as a file: the message filter turns @12 into Name
    // and the include is replaced.
    EXPECT_EQ(BodyOf(Get("/page")), "<html>Name[object:h]</html>") << Log();
    EXPECT_EQ(BodyOf(Get("/spaced.html")), "<html>\n<pre>a\n  b</pre>[object:s]\n</html>") << Log();
    // The handler reads Ann from the page's field and returns it, and the field in the markup then
    // shows the Bob it set.
    EXPECT_EQ(BodyOf(Get("/field.html")),
              R"HTML(<html><form><input type="text" name="who" value="Bob"/></form>Ann</html>)HTML")
        << Log();
    EXPECT_EQ(Stop(), 0);
}

}  // namespace

namespace {

TEST_F(WebServerScript, MappedProgramsRunOncePerRequestWithoutAShell) {
    const std::string bin = scratch_.File("bin");
    const std::string runs = scratch_.File("runs");
    const std::string temp = scratch_.File("tmp");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    // Each program first appends its process id to the runs file. The number of lines is then the
    // number of runs, and the last line names the process started last.
    const auto program = [&](const std::string& name, const std::string& text) {
        WriteWholeFile(bin + "/" + name, "#!/bin/sh\necho $$ >> '" + runs + "'\n" + text);
        ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0755), 0);
    };
    // Prints its arguments and its standard input in brackets, so the borders of each argument can
    // be seen.
    program("echo.sh", "printf 'Content-Type: text/plain\\n\\n'\nfor a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done\n"
                       "printf 'stdin=['; cat; printf ']\\n'\n");
    program("quiet.sh", "exit 0\n");
    // exec replaces the shell, so the recorded id is that of the sleeping process. Its 12 s are
    // longer than the server waits.
    program("slow.sh", "printf 'Content-Type: text/plain\\n\\nx'\nexec sleep 12\n");
    Page("inc.txt", "<<!--#exec cgi=\"/bin/echo.sh?inc\"-->>");
    Start("w.map('/', PAGES);\nw.mapBin('/bin', '" + bin + R"(');
w.map('/lu', 'event://lu');
w.listen('lu', function () { return '<html>' + w.loadURL('/bin/quiet.sh') + '</html>'; });
w.startListening(PORT);
)",
          {}, {"TMPDIR=" + temp});
    const auto run_count = [&] {
        const std::string text = ReadWholeFile(runs);
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(Get("/bin/echo.sh?alpha+beta"), "HTTP/1.0 200 OK\nContent-Type: text/plain\n\narg=[alpha]\narg=[beta]\nstdin=[]\n")
        << Log();
    // The plus sign and an encoded blank separate arguments; the characters a shell would act on
    // arrive as plain text. A shell would also have created the file d, which the next two checks
    // look for in the likely folders.
    EXPECT_EQ(BodyOf(Get("/bin/echo.sh?a;b|c$(touch%20x)>d&e'f\"g`h`")), "arg=[a;b|c$(touch]\narg=[x)>d&e'f\"g`h`]\nstdin=[]\n");
    EXPECT_NE(access((pages_ + "/d").c_str(), F_OK), 0);
    EXPECT_NE(access("d", F_OK), 0);
    // A request body reaches the program on standard input, and without a query there are no
    // arguments.
    EXPECT_EQ(BodyOf(Post("/bin/echo.sh", "0123456789")), "stdin=[0123456789]\n");
    // An include runs a mapped program too. Its header is removed, and its output lands between
    // the two angle brackets.
    EXPECT_EQ(BodyOf(Get("/inc.txt")), "<arg=[inc]\nstdin=[]\n>") << Log();
    // Two GETs, one POST and one include make four runs: none was run twice.
    EXPECT_EQ(run_count(), 4);
    EXPECT_EQ(BodyOf(Get("/lu")), "<html>#!/bin/sh\necho $$ >> '" + runs + "'\nexit 0\n</html>");
    EXPECT_EQ(run_count(), 4);  // loadURL reads the program, it runs nothing
    // A program that ends without output gives the 501 page, not an empty success.
    EXPECT_NE(Get("/bin/quiet.sh").find("HTTP/1.0 501"), std::string::npos);
    const auto started = std::chrono::steady_clock::now();
    // The program had already written its header and one byte, yet nothing of it is sent: the
    // answer waits for the program's end or the time limit.
    EXPECT_NE(Get("/bin/slow.sh").find("HTTP/1.0 501"), std::string::npos);
    // The limit is about 10 s; a tenth of a second is left for rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9900));
    EXPECT_NE(Log().find("WebConnection::ServeUrl() - asked to exec program '" + bin + "/slow.sh', but failed\n"),
              std::string::npos)
        << Log();
    // the slow program's group is stopped and reaped, its input file removed
    const std::string all = ReadWholeFile(runs);
    // The text ends with a newline, so the search for the one before the last line starts two
    // characters from the end. What follows it is the id of slow.sh, the last program that ran.
    const pid_t slow = static_cast<pid_t>(std::stol(all.substr(all.rfind('\n', all.size() - 2) + 1)));
    // Signal 0 just asks whether the process exists. It still succeeds for an ended child that was
    // not reaped, so a failure proves both the stop and the reaping.
    EXPECT_TRUE(WaitUntil([&] { return kill(slow, 0) != 0; })) << slow;
    EXPECT_TRUE(WaitUntil([&] { return rez_test::RunChild({"find", temp, "-name", "cgi*"}).out.empty(); }));
    EXPECT_EQ(Stop(), 0);
}

}  // namespace

namespace {

TEST_F(WebServerScript, LoadFileAndLoadUrlGiveTheRawText) {
    Page("refs.html", "@12<!--#exec cgi=\"event://hello\"-->");
    Page("root.html", "root");
    Page("yes.html", "kept");
    Page("no.html", "lost");
    Page("link.html", "<a href=\"a.html\">a</a>");
    // The probe handler collects the results of its calls in one list. It replaces "<!--#" before
    // returning them, because the include pass over its own page would otherwise act on the texts
    // it reports.
    Start(R"(
var Messages = include('Messages');
var m = new Messages();
m.loadText('<messages><AUTO12>Name</AUTO12></messages>');
w.map('/', PAGES);
w.mapRoot('/root.html');
w.enableSessions();
w.onLoad('html', m);
w.listen('hello', function () { return 'H'; });
var sessions = [];
w.map('/ev', 'event://ev');
w.listen('ev', function (s, a) {
  sessions.push(s); s.calls = (s.calls || 0) + 1;
  return a === 'num' ? 5 : a === 'empty' ? '' : a === 'none' ? undefined : '/refs.html'; });
w.map('/self', 'event://self');
var selfCalls = 0;
w.listen('self', function () { selfCalls++; return '/self'; });
w.map('/nobody', 'event://nobody');
w.map('/mark', 'event://mark');
w.listen('mark', function (s) { s.mark = 'kept'; return '<html><a href="/x.html">x</a></html>'; });
w.map('/peek', 'event://peek');
w.listen('peek', function (s) { return s.mark === 'kept' ? '/yes.html' : '/no.html'; });
function show(v) { return v === null ? 'null' : typeof v + ':' + v; }
w.map('/probe', 'event://probe');
w.listen('probe', function (s, id) {
  var r = [show(w.loadFile(PAGES + '/refs.html')), show(w.loadURL('/refs.html')), show(w.loadURL('/')),
           show(w.loadURL('/ev')), sessions.length, sessions[0] !== s, show(w.loadURL('/ev/num')),
           show(w.loadURL('/ev/empty')), show(w.loadURL('/ev/none')), show(w.loadURL('/nowhere/x')),
           show(w.loadURL('/nobody')), show(w.loadURL('/self')), selfCalls,
           show(w.loadFile()), show(w.loadFile('a', 'b')), show(w.loadFile(5)), show(w.loadURL()),
           show(w.loadURL('/refs.html', 'x')), show(w.loadURL(5)),
           show(w.loadURL('/peek?SESSION:' + id)), show(w.loadURL('/peek')), show(w.loadURL('/peek?SESSION:1'))];
  return '<html>' + r.join('|').split('<!--#').join('[SSI]') + '</html>'; });
w.startListening(PORT);
)");
    // The session id is taken from a page's link. The mark event then stores a value in that
    // session, which the last three calls of the probe look for.
    const std::string marked = BodyOf(Get("/link.html"));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(marked, found, std::regex("SESSION:([0-9]+)"))) << marked;
    EXPECT_NE(Get("/mark?SESSION:" + found[1].str()).find("200 OK"), std::string::npos);
    // Neither the message reference nor the include is resolved in the raw text; only the event
    // link is encoded.
    const std::string raw = "string:@12[SSI]exec cgi=\"event%3A%2F%2Fhello\"-->";
    // The 17 is the number of calls of self, which returns its own URL: the chain is cut there and
    // gives null. The "1|true" before it shows that loadURL without a marker ran ev once with a
    // session other than the caller's. With the marker, peek sees the stored value; without it a
    // new session does not, and an unknown id gives null.
    EXPECT_EQ(BodyOf(Get("/probe/" + found[1].str())),
              "<html>" + raw + "|" + raw + "|string:root|" + raw + "|1|true|null|null|null|null|null|null|17|"
              "null|null|null|null|null|null|string:kept|string:lost|null</html>")
        << Log();
    EXPECT_EQ(Stop(), 0);
}

}  // namespace

namespace {

TEST_F(WebServerScript, SecurePortsServeTheSameOverTls) {
    const int secure = rez_test::FreeLoopbackPort();
    const int labelled = rez_test::FreeLoopbackPort();
    ASSERT_NE(secure, 0);
    ASSERT_NE(labelled, 0);
    const std::string temp = scratch_.File("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    const std::string key = scratch_.File("key.pem"), cert = scratch_.File("cert.pem"), ring = scratch_.File("ring.p12");
    rez_test::ChildOptions slow;
    slow.timeout_ms = 120000;
    // Makes a self-signed certificate with a subject of its own, so that the one the server
    // presents can be recognised.
    ASSERT_EQ(rez_test::RunChild({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Labelled Test",
                                  "-keyout", key, "-out", cert, "-days", "2"},
                                 slow)
                  .exit_status,
              0);
    // The PKCS#12 file stores certificate and key under the name LABEL and a password; the script
    // has to give all three to enableSSL.
    ASSERT_EQ(rez_test::RunChild({"openssl", "pkcs12", "-export", "-name", "LABEL", "-in", cert, "-inkey", key, "-passout",
                                  "pass:secret", "-out", ring},
                                 slow)
                  .exit_status,
              0);
    Page("a.html", "<html>same</html>");
    // One server uses enableSSL without arguments, one a labelled certificate and one a wrong
    // password. All calls run before the port listens, so their results are in the log early.
    Start("var SECURE = " + std::to_string(secure) + ", LABELLED = " + std::to_string(labelled) + ", RING = '" + ring +
              R"(';
w.map('/', PAGES);
w.map('/ev', 'event://ev');
w.listen('ev', function (s, a) { return '<html>ev:' + a + '</html>'; });
w.map('/stop', 'event://stop');
w.listen('stop', function () { w.stopListeningSSL(); return '<html>stopped</html>'; });
out('shapes', w.enableSSL('a'), w.enableSSL('a', 'b'), w.enableSSL('a', 'b', 'c', 'd'));
out('first', w.enableSSL(), w.enableSSL(), w.enableSSL(RING, 'secret', 'LABEL'));
var w2 = new WebServer();
out('labelled', w2.enableSSL(RING, 'secret', 'LABEL'), w2.startListeningSSL(LABELLED));
var w3 = new WebServer();
out('wrong', w3.enableSSL(RING, 'wrong', 'LABEL'));
out('secure', w.startListeningSSL(SECURE));
w.startListening(PORT);
)",
          {}, {"TMPDIR=" + temp, std::string("LD_LIBRARY_PATH=") + TROKIT_DIR});
    ASSERT_TRUE(rez_test::WaitForListener(address_, secure)) << Log();
    // out() writes no separators, so the words and the answers run together. One or two arguments
    // or four are refused, while repeated calls of the right shape answer true.
    EXPECT_TRUE(WaitForLog("shapesfalsefalsefalse\nfirsttruetruetrue\nlabelledtruetrue\nwrongfalse\nsecuretrue\n"))
        << Log();
    const std::string target = address_ + ":" + std::to_string(secure);
    // a failed handshake (plain HTTP on the secure port) never stops the port
    {
        // A client that speaks plain HTTP here must not get the page, and the checks after it show
        // that the port goes on working.
        const int fd = Connect(address_, secure);
        ASSERT_GE(fd, 0);
        const std::string plain = "GET /a.html HTTP/1.0\r\n\r\n";
        (void)send(fd, plain.data(), plain.size(), MSG_NOSIGNAL);
        EXPECT_EQ(ReadToEnd(fd).find("same"), std::string::npos);
        close(fd);
    }
    // silent clients hold no accept thread: a handshake still completes at once
    std::vector<int> silent;
    // Eight clients connect and never start a handshake, more than the four accept threads a port
    // has, and the next handshake must complete all the same.
    for (int i = 0; i < 8; ++i) silent.push_back(Connect(address_, secure));
    const rez_test::ChildResult hello =
        rez_test::RunChild({"openssl", "s_client", "-connect", target, "-brief", "-verify_quiet"}, slow);
    EXPECT_NE(hello.err.find("CONNECTION ESTABLISHED"), std::string::npos) << hello.err;
    // Reads the subject of the certificate the port presents. It is not that of the labelled file,
    // so the third enableSSL call on this server did not replace what the first had set up.
    const rez_test::ChildResult shown = rez_test::RunChild(
        {"sh", "-c", "openssl s_client -connect " + target + " </dev/null 2>/dev/null | openssl x509 -noout -subject"}, slow);
    for (const char* part : {"CN = OMBU Self-Signed Certificate", "O = KOV Network", "OU = KOV", "C = US"})
        EXPECT_NE(shown.out.find(part), std::string::npos) << shown.out;
    for (int fd : silent) close(fd);
    const rez_test::ChildResult other = rez_test::RunChild(
        {"sh", "-c", "openssl s_client -connect " + address_ + ":" + std::to_string(labelled) +
                         " </dev/null 2>/dev/null | openssl x509 -noout -subject"},
        slow);
    EXPECT_NE(other.out.find("CN = Labelled Test"), std::string::npos) << other.out;
    const std::string https = "https://" + target;
    // The replies over TLS must match those of the plain port byte for byte: a file, an event and
    // a refusal. -k makes curl accept the self-signed certificate.
    for (const char* path : {"/a.html", "/ev/x", "/nothing.html"}) {
        const rez_test::ChildResult got = Curl({"-k", https + path});
        EXPECT_EQ(got.out, Get(path)) << path << got.err;
    }
    // Checks the content as well, since the comparison above would also pass if both ports failed
    // alike.
    EXPECT_NE(Curl({"-k", https + "/ev/tls"}).out.find("ev:tls"), std::string::npos);
    const rez_test::ChildResult browser = rez_test::RunChild(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--ignore-certificate-errors",
         "--virtual-time-budget=5000", "--dump-dom", "--user-data-dir=" + scratch_.File("chromium"), https + "/ev/chromium"},
        slow);
    EXPECT_NE(browser.out.find("ev:chromium"), std::string::npos) << browser.out << browser.err;
    EXPECT_EQ(BodyOf(Get("/stop")), "<html>stopped</html>");
    // The port closes a moment after the handler's answer, so refusal is waited for.
    EXPECT_TRUE(WaitUntil([&] { return Connect(address_, secure) < 0; }));
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>same</html>");  // the plain port stays
    EXPECT_EQ(Stop(), 0);
    // Nothing the server wrote to its temporary folder may remain after its end. -mindepth 1
    // leaves the folder itself out of the list.
    EXPECT_EQ(rez_test::RunChild({"find", temp, "-mindepth", "1"}).out, "");
}

}  // namespace

namespace {

TEST_F(WebServerScript, FiltersChangeWhileClientsFetchFilteredPages) {
    Page("p.html", "@12 body");
    // churn adds and removes a filter 50 times and then leaves one behind in about half of its
    // calls, while the clients fetch the page. One filter also changes the list during the very
    // pass that runs it.
    Start(R"(
var Messages = include('Messages');
var m = new Messages();
m.loadText('<messages><AUTO12>Name</AUTO12></messages>');
w.map('/', PAGES);
w.onLoad('html', m);
// a filter that changes the list during the pass that runs it
w.onLoad('html', function (s, t) { w.onLoad('zzz', m); w.onLoad('zzz', function () { return 'x'; }); w.onLoad('zzz'); return t; });
w.map('/churn', 'event://churn');
w.listen('churn', function () {
  for (var i = 0; i < 50; i++) { w.onLoad('p\\.html', function (s, t) { return t + '+f'; }); w.onLoad('p\\.html'); }
  if (Math.random() < 0.5) w.onLoad('p\\.html', function (s, t) { return t + '+f'; });
  return '<html>churned</html>'; });
w.startListening(PORT);
)");
    std::atomic<int> bad{0};
    std::mutex lock;
    std::string first_bad;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const std::string body = BodyOf(Get("/p.html"));
                // With or without filters at the end, the message must have been applied and the
                // text be whole: "Name body", or that followed by "+f". How many follow depends on
                // the moment of the request, so just the beginning is checked.
                if (body != "Name body" && body.rfind("Name body+f", 0) != 0) {
                    // Several clients may find a bad page at once; the lock makes sure that the
                    // first one is kept for the message.
                    std::lock_guard<std::mutex> guard(lock);
                    if (bad++ == 0) first_bad = body;
                }
            }
        });
    for (int i = 0; i < 40; ++i) EXPECT_EQ(BodyOf(Get("/churn")), "<html>churned</html>");
    for (auto& client : clients) client.join();
    EXPECT_EQ(bad.load(), 0) << first_bad << Log();
    EXPECT_EQ(Stop(), 0);
}

}  // namespace

namespace {

// The share of the picture's pixels inside the rectangle that are near the colour.
double ShareNear(const QImage& image, const QRect& area, QColor colour) {
    // A pixel counts as near when each of its three channels is less than 40 away, which leaves
    // room for small differences in drawing. QRect's bottom() and right() are the last row and
    // column inside, hence <=. An empty area gives 0.
    int near = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++all) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40 &&
                std::abs(pixel.blue() - colour.blue()) < 40)
                ++near;
        }
    return all == 0 ? 0 : static_cast<double>(near) / all;
}

TEST_F(WebServerScript, ChromiumShowsThePageAsItsFiltersMadeIt) {
    // Unfiltered, this page shows no colour at all: the reference is no colour,
    // the include a comment and the marker a word in black.
    Page("shot.html", R"HTML(<html><body style="margin:0;background:#ffffff">
<div style="width:300px;height:100px;background:@21"></div>
<!--#exec cgi="event://box/00c000"-->
<h1 style="height:60px;margin:0;font:40px sans-serif;color:#000000">@22</h1>
MARKER
</body></html>)HTML");
    // Each coloured part needs a different step: the blue value comes from a message reference,
    // the red box from a filter function, the green one from an include's handler.
    Start(R"(
var Messages = include('Messages');
var m = new Messages();
m.loadText('<messages><AUTO21>#0000ff</AUTO21><AUTO22>Filtered page</AUTO22></messages>');
w.map('/', PAGES);
w.onLoad('shot\\.html$', m);
w.onLoad('shot', function (s, t) {
  return t.replace('MARKER', '<div style="width:300px;height:100px;background:#ff0000"></div>'); });
w.listen('box', function (s, colour) {
  return '<div style="width:300px;height:100px;background:#' + colour + '"></div>'; });
w.startListening(PORT);
)");
    const std::string shot = scratch_.File("shot.png");
    rez_test::ChildOptions slow;
    slow.timeout_ms = 120000;
    const rez_test::ChildResult browser = rez_test::RunChild(
        {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--force-device-scale-factor=1",
         "--window-size=400,400", "--virtual-time-budget=5000", "--screenshot=" + shot,
         "--user-data-dir=" + scratch_.File("chromium"), Url("/shot.html")},
        slow);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(shot))) << browser.out << browser.err << Log();
    if (const char* folder = std::getenv("WEB_TEST_SCREENSHOTS"); folder != nullptr && *folder != '\0')
        (void)image.save(QString::fromStdString(std::string(folder) + "/filtered_page.png"));
    // Checked before the pixels are read, as the areas below reach up to x = 389 and y = 369 and
    // lie in a window of 400 x 400.
    ASSERT_GE(image.width(), 320);
    ASSERT_GE(image.height(), 380);
    // blue from the message reference, green from the include, red from the
    // filter function, each a 300 x 100 box in page order; the heading between
    // them is text in black; right of the boxes the page stays white
    EXPECT_GT(ShareNear(image, QRect(10, 10, 280, 80), QColor(0, 0, 255)), 0.95);
    // The boxes are 100 high and the heading 60, so green covers rows 100 to 199 and red 260 to
    // 359. The areas stay 10 pixels inside each edge.
    EXPECT_GT(ShareNear(image, QRect(10, 110, 280, 80), QColor(0, 192, 0)), 0.95);
    EXPECT_GT(ShareNear(image, QRect(10, 270, 280, 80), QColor(255, 0, 0)), 0.95);
    // Text covers part of its strip: above 3 percent there is a heading, below half it is no
    // filled block.
    const double ink = ShareNear(image, QRect(0, 200, 400, 60), QColor(0, 0, 0));
    EXPECT_GT(ink, 0.03) << "the heading's text";
    EXPECT_LT(ink, 0.5);
    EXPECT_GT(ShareNear(image, QRect(310, 0, 80, 370), QColor(255, 255, 255)), 0.99);
    EXPECT_EQ(Stop(), 0);
}

}  // namespace

namespace {

// Reads the number behind "Threads:" in the process's status file. The 9 skips the newline and
// those eight characters; atoi passes over the blank space. Without such a line, as for an ended
// process, the result is -1.
int ThreadCount(pid_t pid) {
    const std::string status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\nThreads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// The connections to the port that the process holds open: its descriptors
// that are established sockets with that local port. Counting them, rather than
// all descriptors, leaves out whatever else the server opens and closes meanwhile.
int AcceptedConnections(pid_t pid, int port) {
    // First collects the inodes of the established sockets with this local port, then counts the
    // process's descriptors that refer to one of them. Connections still in the backlog are
    // established too, but the process has no descriptor for them, so they are not counted. The
    // test's own ends have the port as their remote one.
    std::set<std::string> inodes;
    std::istringstream table(ReadWholeFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // The local address is written as hexadecimal address and port, so 0100007F:1F90 means
        // port 8080. State 01 is "established".
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos || state != "01") continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        const std::string text = target;
        // The link reads like "socket:[12345]": 8 characters before the number and 1 behind it, so
        // 14 - 9 = 5 digits are taken.
        if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9)) != 0) ++count;
    }
    closedir(dir);
    return count;
}

// Both ends of many connections live in this test's and the server's processes.
bool RaiseOpenFilesLimit(rlim_t wanted) {
    // Raises the soft limit as far as the hard one allows and says whether that is enough. Call it
    // before Start(), as the server inherits the limit.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur >= wanted;
}

}  // namespace

// A port serves at most REZ_WEB_MAX_CONNECTIONS connections at once (2,048
// unless set): the next ones wait in the listen backlog, holding no thread,
// and are served as soon as served ones end.
TEST_F(WebServerScript, ConnectionsBeyondTheBoundWaitInTheBacklog) {
    ASSERT_TRUE(RaiseOpenFilesLimit(12000));
    Page("a.html", "<html>a</html>");
    // Covers the default, a valid bound together with a send timeout out of range, and a bound
    // that is no number. A value that cannot be used is reported in the log and the default takes
    // its place.
    const struct {
        const char* name;
        std::vector<std::string> environment;
        int bound;
        const char* warning;
    } cases[] = {
        {"the default", {}, 2048, nullptr},
        {"a setting", {"REZ_WEB_MAX_CONNECTIONS=16", "REZ_WEB_SEND_TIMEOUT=0"}, 16,
         "WebListen::start() - REZ_WEB_SEND_TIMEOUT '0' is no number from 1 to 3600; 30 is used\n"},
        {"a setting that is no number", {"REZ_WEB_MAX_CONNECTIONS=lots"}, 2048,
         "WebListen::start() - REZ_WEB_MAX_CONNECTIONS 'lots' is no number from 1 to 100000; 2048 is used\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new server on the same port, and Stop() at the end of the case has to
        // free it. The log starts empty again, so a warning found belongs to this case.
        Start("w.map('/', PAGES); w.startListening(PORT);\n", {}, c.environment);
        ASSERT_EQ(BodyOf(Get("/a.html")), "<html>a</html>");
        const int threads = ThreadCount(pid_);
        // silent clients: each one that is accepted holds a thread until the
        // request deadline
        std::vector<int> served;
        for (int i = 0; i < c.bound; ++i) {
            served.push_back(Connect(address_, port_));
            ASSERT_GE(served.back(), 0) << i;
        }
        // The bound must really be reached before more clients come, or the extra ones would take
        // free places.
        ASSERT_TRUE(WaitUntil([&] { return AcceptedConnections(pid_, port_) >= c.bound; }))
            << AcceptedConnections(pid_, port_) << " connections accepted";
        std::vector<int> waiting;
        // These connects succeed although the server accepts none of them: the system completes
        // the handshake and keeps the connections in the backlog.
        for (int i = 0; i < 20; ++i) {
            waiting.push_back(Connect(address_, port_));
            ASSERT_GE(waiting.back(), 0) << "the backlog takes them " << i;
        }
        // nothing more is accepted while the bound is reached (a server that
        // accepted them would within milliseconds)
        EXPECT_FALSE(WaitUntil([&] { return AcceptedConnections(pid_, port_) > c.bound; }, 2000))
            << AcceptedConnections(pid_, port_) << " connections accepted";
        EXPECT_LE(ThreadCount(pid_), threads + c.bound + 30) << "a thread for each waiting connection";
        std::cout << c.name << ": " << c.bound + waiting.size() << " connections open, threads " << threads << " -> "
                  << ThreadCount(pid_) << ", connections accepted " << AcceptedConnections(pid_, port_) << "\n";
        const std::string request = "GET /a.html HTTP/1.0\r\n\r\n";
        // The requests are sent while nobody serves these connections. They wait in the socket
        // buffers until the connection is accepted.
        for (int fd : waiting) (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Closing the silent connections frees their places, and that is what lets the waiting
        // ones in.
        for (int fd : served) close(fd);
        for (int fd : waiting) {
            EXPECT_EQ(BodyOf(ReadToEnd(fd)), "<html>a</html>") << "a waiting connection is served in its turn";
            close(fd);
        }
        EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>");
        if (c.warning != nullptr) {
            EXPECT_NE(Log().find(c.warning), std::string::npos) << Log();
        }
        EXPECT_EQ(Stop(), 0);
    }
}

// A client that accepts no byte of the answer for REZ_WEB_SEND_TIMEOUT
// seconds (30 unless set) loses its connection and the server's thread, while
// one that reads slowly but steadily for longer than that gets all of it.
TEST_F(WebServerScript, PeersThatAcceptNoByteAreDroppedAndSlowReadersAreNot) {
    std::string big(12 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
    Page("big.gif", big);
    Page("a.html", "<html>a</html>");
    // No timeout is set here, so the default of 30 s applies to the peers below.
    Start("w.map('/', PAGES); w.startListening(PORT);\n");
    ASSERT_EQ(BodyOf(Get("/a.html")), "<html>a</html>");
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(pid_) > 0; }));
    const int descriptors = OpenDescriptors(pid_);
    // The size of the complete answer: the body, the head and the two newlines between them.
    const std::size_t whole = big.size() + HeadOf(Get("/big.gif")).size() + 2;
    const std::string request = "GET /big.gif HTTP/1.0\r\n\r\n";
    std::vector<int> stalled;
    for (int i = 0; i < 20; ++i) {
        // With so small a receive buffer the system takes little on the client's behalf, so the
        // server's sending soon comes to a halt.
        stalled.push_back(Connect(address_, port_, 4096));
        ASSERT_GE(stalled.back(), 0);
        (void)send(stalled.back(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    // at most 320 KiB a second, in steps a quarter of a second apart: 12 MiB
    // take well over 30 s, and the peer never stops accepting for long
    const auto started = std::chrono::steady_clock::now();
    std::size_t steady_got = 0;
    bool steady_closed = false;
    // Reads at most 81920 bytes every 250 ms, which is 320 KiB a second, so 12 MiB take at least
    // 38 s.
    std::thread steady([&] {
        const int fd = Connect(address_, port_, 65536);
        if (fd < 0) return;
        (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::vector<char> buffer(81920);
        while (!steady_closed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            std::size_t step = 0;
            while (step < buffer.size()) {
                // Takes what is there without waiting. "Nothing yet" ends the step and the loop
                // sleeps again; 0 or another error ends the reading for good.
                const ssize_t n = recv(fd, buffer.data() + step, buffer.size() - step, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    steady_closed = true;
                    break;
                }
                if (n < 0) break;
                step += static_cast<std::size_t>(n);
            }
            steady_got += step;
        }
        close(fd);
    });
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>") << "served while 20 peers read nothing";
    // Back at the baseline means that the stalled connections and also the steady one are closed
    // on the server's side.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(pid_) <= descriptors; }, 120000))
        << OpenDescriptors(pid_) - descriptors << " connections still held";
    std::cout << "the peers that read nothing were dropped after "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
              << " s; threads " << ThreadCount(pid_) << "\n";
    steady.join();
    EXPECT_TRUE(steady_closed);
    // Read after the join, so the thread's last addition is in the count.
    EXPECT_EQ(steady_got, whole) << "the steady reader got the whole answer";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(35)) << "and took longer than 30 s";
    for (int fd : stalled) {
        // what was on its way before the drop, then the end (or a reset)
        EXPECT_LT(ReadToEnd(fd, 30000).size(), whole);
        close(fd);
    }
    EXPECT_EQ(BodyOf(Get("/a.html")), "<html>a</html>");
    EXPECT_EQ(Stop(), 0);
}

// A flood of requests without a session makes sessions that no request names
// again. Named sessions outlive it (room is made by the unnamed ones), and
// what an ended session held, the application's own state on it included
// (here a file opened for each session), is given back: the files the server
// holds level off at about the sessions kept, whatever the flood's length.
TEST_F(WebServerScript, AnonymousFloodsEndNoNamedSessionAndLeaveNothingBehind) {
    // Each kept session holds an open file, up to 10,000 of them, and the flood's connections come
    // on top.
    ASSERT_TRUE(RaiseOpenFilesLimit(19000));
    Page("index.html", "<html><a href=\"index.html\">again</a></html>");
    // The filter opens a file the first time it sees a session and keeps it in the session's data.
    // The file is closed only when that data is let go, which makes the server's descriptor count
    // a measure of sessions still held.
    Start(R"(
var FileClass = include('File');
w.map('/', PAGES);
w.enableSessions('html$');
var opened = 0;
w.onLoad('html$', function (s, text) {
  if (!s.file) { s.file = new FileClass(); if (s.file.open(PAGES + '/index.html', FileClass.READ)) opened++; }
  return text.replace('again', 'again ' + opened);
});
w.startListening(PORT);
)");
    const std::string first = BodyOf(Get("/index.html"));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(first, found, std::regex("SESSION:([0-9]+)"))) << first;
    const std::string named = "/index.html?SESSION:" + std::string(found[1]);
    // The reply must carry the same id again, so the request was served in the session it names.
    ASSERT_NE(BodyOf(Get(named)).find(named.substr(1)), std::string::npos) << "named once, by its own link";
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(pid_) > 0; }));
    const int descriptors = OpenDescriptors(pid_);
    constexpr int kFlood = 14000;  // the table keeps 10,000 sessions
    std::atomic<int> next{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&] {
            // The shared counter hands out the requests, so the eight threads together send
            // exactly 14000.
            while (next.fetch_add(1) < kFlood)
                if (BodyOf(Get("/index.html")).find("SESSION:") != std::string::npos) ++answered;
        });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered.load(), kFlood);
    const std::string again = Get(named);
    EXPECT_EQ(again.find("HTTP/1.0 200 OK\n"), 0u) << "the named session outlived the flood\n" << again.substr(0, 200);
    // one more visit of the script thread lets go of what the last sessions held
    (void)Get("/index.html");
    const int held = OpenDescriptors(pid_) - descriptors;
    std::cout << kFlood << " requests without a session: " << held << " more descriptors held, threads "
              << ThreadCount(pid_) << "\n";
    // Room for the 10,000 sessions kept plus a margin. If no file were given back, about 14000
    // would be open, so some 3000 of them must have been closed by now.
    EXPECT_LE(held, 10000 + 1024 + 16) << "the files of ended sessions are still open";
    EXPECT_EQ(Stop(), 0);
}
