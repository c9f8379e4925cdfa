// The proxy host serving gopher: addresses, end to end in a private network
// namespace with curl: gophernicus (run by socat as nobody) for menus and
// documents, and a scripted Gopher and CSO server for the answers gophernicus
// does not give (a menu ended by "." on an open connection, searches, CSO
// records, odd menu lines).

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "peers/private_network.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

#include "proxyhost_fixture.h"

namespace {

using proxyhost_test::Host;

// gophernicus on 127.0.0.3, the Gopher port, one process per connection
// started by socat as nobody (gophernicus will not run as root).
class Gophernicus : public peers::Daemon {
public:
    // The whole command goes to socat as one EXEC text, which socat splits at blanks and takes a
    // comma in as the start of its own options, so root must hold neither. The port is polled just
    // when Start succeeded; a failed start leaves listening_ false at once, without the wait.
    Gophernicus(const std::string &root, const std::string &log_path) {
        const std::string command = "/usr/sbin/gophernicus -h 127.0.0.3 -p 70 -r " + root +
                                    " -nv -nf -nh -nd -ns -nm -nu -nx -na -nt";
        // The fork option keeps the listener alive after a connection, which the tests need
        // because a test fetches several addresses in turn. The su=nobody option belongs to the
        // EXEC side, so port 70 is still bound with socat's own rights.
        if (Start({"socat", "TCP-LISTEN:70,bind=127.0.0.3,reuseaddr,fork", "EXEC:" + command + ",su=nobody"},
                  log_path))
            listening_ = peers::WaitForListener("127.0.0.3", 70);
    }
    bool listening() const { return listening_; }

private:
    bool listening_ = false;
};

// The condition is tried before the clock is read, so it runs at least once even with a time-out
// of 0, and one that already holds costs no sleep. The poll call without descriptors is just a 20
// ms pause between two tries.
bool WaitFor(const std::function<bool()> &condition, int timeout_ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, 20);
    }
    return true;
}

// The head keeps the CR LF of its last header line but not the blank line after it, so a search
// for "Name: value\r\n" finds the last header as well as the others.
struct Answer {
    std::string head;
    std::string body;
};

class ProxyHostGopher : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here, so the test body does not run and host_ stays null, yet
    // TearDown is still called.
    void SetUp() override {
        const std::string failure = peers::EnterPrivateNetwork();
        if (!failure.empty()) GTEST_SKIP() << "no private network namespace: " << failure;
        // gophernicus runs as nobody: the way to its root must be open to it.
        ::chmod(dir_.path().c_str(), 0755);
        ::mkdir(Root().c_str(), 0755);
        // The name data.bin.gz takes its type from the .bin line and its encoding from the .gz
        // line, while .dat and .html have no line here. The bracketed icon texts differ on purpose
        // of the check from what the menu test expects: [TXT] here, "[ FILE ] " in the page, so an
        // alt text taken from this file would fail.
        rez_test::WriteWholeFile(dir_.File("lib.conf"),
                                 "AddType .txt text/plain - 1.0 utf-8\n"
                                 "AddType .bin application/x-thing - 1.0\n"
                                 "AddEncoding .gz x-gzip 1.0\n"
                                 "AddLanguage .en en 1.0\n"
                                 "AddIcon /icons/text.gif [TXT] text/*\n"
                                 "AddIcon /icons/telnet.gif [TEL] application/telnet\n"
                                 "AddIcon /icons/binary.gif [BIN] binary\n"
                                 "AddUnknownIcon /icons/unknown.gif [???]\n"
                                 "AddDirIcon /icons/dir.gif [DIR]\n");
        // The host gets the path of lib.conf on its command line, so the file must be written
        // before this.
        host_ = std::make_unique<Host>(dir_.path(), std::vector<std::string>{"--lib-conf", dir_.File("lib.conf")});
        ASSERT_NE(host_->port(), 0) << host_->output();
    }
    // The host must end cleanly (a sanitizer report would make it fail).
    void TearDown() override {
        // The pointer is null when SetUp skipped the test. Stopping here, before the members are
        // destroyed, means the peers still run while the host ends.
        if (host_ != nullptr) EXPECT_EQ(host_->Stop(), 0) << host_->output();
    }
    std::string Root() const { return dir_.File("gopher"); }
    // The name is relative to Root, and a directory in it must have been made with Directory
    // first. The chmod makes the file readable for nobody whatever mode it was created with.
    void Write(const std::string &name, const std::string &bytes) {
        rez_test::WriteWholeFile(Root() + "/" + name, bytes);
        ::chmod((Root() + "/" + name).c_str(), 0644);
    }
    void Directory(const std::string &name) { ::mkdir((Root() + "/" + name).c_str(), 0755); }
    void StartGophernicus() {
        gophernicus_ = std::make_unique<Gophernicus>(Root(), dir_.File("gophernicus.log"));
        ASSERT_TRUE(gophernicus_->listening()) << rez_test::ReadWholeFile(dir_.File("gophernicus.log"));
    }
    void StartScripted() {
        scripted_ = std::make_unique<peers::AnnouncingProcess>(
            std::vector<std::string>{"python3", GOPHER_PEER_SCRIPT, "127.0.0.4", dir_.File("peer-requests.log")},
            dir_.File("peer-out.txt"), "listening");
        ASSERT_NE(scripted_->port(), 0) << scripted_->output();
    }
    // Needs StartScripted first, because the port is asked from the running peer and differs from
    // the fixed port 70 of gophernicus.
    std::string Scripted(const std::string &path) const {
        return "gopher://127.0.0.4:" + std::to_string(scripted_->port()) + path;
    }
    // What the scripted server read, a JSON string per line.
    std::string PeerRequests() const { return rez_test::ReadWholeFile(dir_.File("peer-requests.log")); }
    // curl sends the gopher: address as the request target to the host.
    Answer Get(const std::string &url) {
        rez_test::ChildOptions options;
        // Longer than curl's own limit of 60 seconds, so an answer that hangs ends as a curl error
        // with a message in result.err and not as a killed child.
        options.timeout_ms = 120000;
        // The http: address just tells curl where to connect; the request line carries url exactly
        // as given, so escapes such as %0D reach the host untouched. With -i the head comes out
        // before the body, and -S keeps error texts despite -s.
        const rez_test::ChildResult result = rez_test::RunChild(
            {"curl", "-s", "-S", "-i", "--max-time", "60", "--request-target", url, "http://" + host_->proxy() + "/"},
            options);
        // Without -f curl exits with 0 for a 400 too, so this holds for refused requests and fails
        // on transport errors.
        EXPECT_EQ(result.exit_status, 0) << url << ": " << result.err;
        // For "HTTP/1.0 200 OK\r\nA: b\r\n\r\nhi" the blank line is found at 21: the head is the
        // first 23 bytes, with the CR LF of "A: b", and the body starts at 25.
        const size_t end = result.out.find("\r\n\r\n");
        if (end == std::string::npos) return {result.out, ""};
        return {result.out.substr(0, end + 2), result.out.substr(end + 4)};
    }
    static bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    // Members are destroyed in reverse order, so the directory declared first outlives the
    // processes that have their logs and documents in it.
    rez_test::TempDir dir_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<Gophernicus> gophernicus_;
    std::unique_ptr<peers::AnnouncingProcess> scripted_;
};

TEST_F(ProxyHostGopher, GophernicusMenusBecomePagesWithAltTextsAndLinks) {
    Write("hello.txt", "hello world\n");
    Directory("sub");
    Write("sub/with blank.txt", "hi\n");
    Directory("mapped");
    Write("mapped/gophermap",
          "0with blank\t/sub/with blank.txt\n"
          "8Telnet in\tguest\ttelnet.test\t23\n"
          "8Telnet plain\t\ttelnet.test\t23\n"
          "1Elsewhere <b>&</b>\t/x\tother.test\t7070\n");
    StartGophernicus();

    const Answer top = Get("gopher://127.0.0.3/");
    // Searching backwards from position 0 can match at the start alone, so this is a test for a
    // prefix.
    EXPECT_EQ(top.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << top.head;
    EXPECT_TRUE(Has(top.head, "Content-Type: text/html\r\n")) << top.head;
    EXPECT_EQ(top.body.rfind("<h2>Gopher Menu</h2><hr><pre>", 0), 0u) << top.body;
    EXPECT_TRUE(Has(top.body, "</pre>")) << top.body;
    for (const char *want : {
             "<a href=\"//127.0.0.3:70/0/hello.txt\" TITLE=\"hello.txt\"><img src=\"http://",
             "/icons/text.gif\" alt=\"[ FILE ] \" hspace=5 border=0>hello.txt</a>\n",
             "<a href=\"//127.0.0.3:70/1/sub/\" TITLE=\"sub\"><img src=\"http://",
             "/icons/dir.gif\" alt=\" [ DIR ] \" hspace=5 border=0>sub</a>\n",
             "<a href=\"//127.0.0.3:70/1/mapped/\" TITLE=\"mapped\">",
         })
        EXPECT_TRUE(Has(top.body, want)) << want << "\n" << top.body;

    const Answer mapped = Get("gopher://127.0.0.3/1/mapped/");
    for (const char *want : {
             "<a href=\"//127.0.0.3:70/0/sub/with%20blank.txt\" TITLE=\"with blank\">",
             "<a href=\"telnet://guest@telnet.test:23/\" TITLE=\"Telnet in\"><img src=\"http://",
             "/icons/telnet.gif\" alt=\" [ TEL ] \" hspace=5 border=0>Telnet in</a>",
             "<a href=\"telnet://telnet.test:23/\" TITLE=\"Telnet plain\">",
             "<a href=\"//other.test:7070/1/x\" TITLE=\"Elsewhere &lt;b&gt;&amp;&lt;/b&gt;\">",
         })
        EXPECT_TRUE(Has(mapped.body, want)) << want << "\n" << mapped.body;

    // The escaped blank goes to the server decoded.
    const Answer blank = Get("gopher://127.0.0.3/0/sub/with%20blank.txt");
    EXPECT_TRUE(Has(blank.head, "Content-Type: text/plain\r\n")) << blank.head;
    // The file was written as "hi\n": the text comes back with CR LF, and without the "." line
    // that ends a text in Gopher.
    EXPECT_EQ(blank.body, "hi\r\n");
}

TEST_F(ProxyHostGopher, GophernicusDocumentsPassThroughTyped) {
    // Holds each byte value once, NUL included, so a step that treats the data as text or as a C
    // string would change the 512 bytes sent.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    Write("data.bin.gz", bytes + bytes);
    // Not text, so gophernicus sends it as it is.
    const std::string untyped_bytes("\r\n\0\n.\r\n\xff", 8);
    // The length 8 is given above because the NUL at index 2 would otherwise cut the string to two
    // bytes. The bytes also hold a "." line, which must not end a binary document early.
    Write("plain.dat", untyped_bytes);
    Write("page.html", "<p>text</p>\n");
    StartGophernicus();

    const Answer binary = Get("gopher://127.0.0.3/9/data.bin.gz");
    EXPECT_TRUE(Has(binary.head, "Content-Type: application/x-thing\r\n")) << binary.head;
    EXPECT_TRUE(Has(binary.head, "Content-Encoding: x-gzip\r\n")) << binary.head;
    EXPECT_EQ(binary.body, bytes + bytes) << "byte for byte";
    const Answer untyped = Get("gopher://127.0.0.3/9/plain.dat");
    EXPECT_TRUE(Has(untyped.head, "Content-Type: application/octet-stream\r\n")) << untyped.head;
    EXPECT_EQ(untyped.body, untyped_bytes);
    const Answer html = Get("gopher://127.0.0.3/h/page.html");
    EXPECT_TRUE(Has(html.head, "Content-Type: text/html\r\n")) << html.head;
    EXPECT_TRUE(Has(html.body, "<p>text</p>")) << html.body;
}

TEST_F(ProxyHostGopher, ScriptedMenuLinesAreEscapedAndLinked) {
    StartScripted();
    const Answer menu = Get(Scripted("/"));
    const std::string &page = menu.body;
    // A quote in a server's line becomes %22 inside an href but &quot; inside a TITLE; left raw it
    // would end the attribute in either place. The Directory link has no port while the others
    // name :70.
    for (const char *want : {
             "<a href=\"//gopher.test:70/0/docs/with%20blank.txt\" TITLE=\"A file with blank\">",
             "<a href=\"//gopher.test/1/dir\" TITLE=\"Directory\">",
             "<a href=\"telnet://guest@telnet.test:23/\" TITLE=\"Telnet with login\">",
             "<a href=\"telnet://telnet.test:23/\" TITLE=\"Telnet plain\">",
             "<a href=\"//gopher.test:70/7/find\" TITLE=\"Search here\">",
             "<a href=\"//evil%22host:70/9/bin/x%22y%3cz%3e\" "
             "TITLE=\"&lt;b&gt;Bold &amp; &quot;quoted&quot;&lt;/b&gt;\">",
             "\nJust &lt;text&gt;\n",
             "\nNot found: &lt;none&gt;\n",
             "\nError item\n",
             "<a href=\"//gopher.test:70/hURL%3ahttp%3a//example.test/a%3fb%3d1%26c%3d2\" TITLE=\"Web link\">",
             "<a href=\"http://example.test/w%22x\" TITLE=\"Here\">",
             "<a href=\"//gopher.test:70/0/a\" TITLE=\"With plus\">",
             "Broken &lt;line&gt; without tabs<a href=\"//gopher.test:70/0dir/file\" TITLE=\"Backslashed\">",
         })
        EXPECT_TRUE(Has(page, want)) << want << "\n" << page;
    EXPECT_FALSE(Has(page, "<b>")) << page;
    // The log holds JSON strings, so CR and LF show as escapes and the real line feed ends the
    // entry. Equality also proves that one menu took one request.
    EXPECT_EQ(PeerRequests(), "\"\\r\\n\"\n") << "the empty selector of the top menu";
}

TEST_F(ProxyHostGopher, DotLineEndsAMenuOnAnOpenConnection) {
    StartScripted();
    // The server keeps the connection open: the answer is complete only
    // because the "." line ended the menu.
    const Answer menu = Get(Scripted("/1/open"));
    EXPECT_TRUE(Has(menu.body, "TITLE=\"Last\">")) << menu.body;
    // The size is tested first because size() - 6 would wrap round for a shorter body.
    EXPECT_TRUE(menu.body.size() >= 6 && menu.body.compare(menu.body.size() - 6, 6, "</pre>") == 0) << menu.body;
    // The entry is written by another process after curl may already have its answer, so the log
    // is polled and not read once.
    EXPECT_TRUE(WaitFor([&] { return Has(PeerRequests(), "\"closed by client\""); }, 60000))
        << PeerRequests();
}

TEST_F(ProxyHostGopher, SearchesAndCsoRecords) {
    StartScripted();
    // No keywords: the search page, and no connection.
    const Answer search = Get(Scripted("/7/find"));
    EXPECT_TRUE(Has(search.head, "Content-Type: text/html\r\n")) << search.head;
    // The heading repeats the requested address in full, with the port of this run.
    EXPECT_EQ(search.body, "<h1>" + Scripted("/7/find") +
                               " index</h1><isindex>\nThis is a searchable Gopher index. Please enter keywords to "
                               "search for.\n");
    const Answer cso_search = Get(Scripted("/2"));
    EXPECT_TRUE(Has(cso_search.body, "This is a searchable index of a CSO database.")) << cso_search.body;
    // Must stand before the two searches below, which do add to the log.
    EXPECT_EQ(PeerRequests(), "") << "nothing was sent for the search pages";

    // The plus stands for a blank, and the words follow the selector after a tab: "/find?a+b" is
    // logged as "/find\ta b".
    const Answer found = Get(Scripted("/7/find?a+b"));
    EXPECT_TRUE(Has(found.body, "<h2>Gopher Menu</h2>")) << found.body;
    const Answer cso = Get(Scripted("/2?alice+bob"));
    // A name field closes the open pre, becomes a heading and opens a new pre, so the other fields
    // of a record stand below its name.
    EXPECT_EQ(cso.body,
              "<h1>CSO Search Results</h1><pre>"
              "</pre><h2>         name: Alice &lt;Admin&gt;\n</h2><pre>"
              "        email: alice@example.test\n"
              "</pre><h2>         name: Bob &amp; Co\n</h2><pre>"
              "        phone: 555-0100\n"
              "\n</pre>\n");
    EXPECT_EQ(PeerRequests(), "\"/find\\ta b\\r\\n\"\n\"query alice bob\\r\\n\"\n");
}

TEST_F(ProxyHostGopher, ControlCharactersAreRefusedBeforeAnythingIsSent) {
    StartScripted();
    // CR LF or LF would end the selector line early and a tab would start a search field; NUL and
    // DEL are refused as well.
    for (const char *path : {"/0/a%0D%0Ab", "/0/a%0Ab", "/1/a%09b", "/0/a%00b", "/0/a%7Fb"}) {
        SCOPED_TRACE(path);
        const Answer refused = Get(Scripted(path));
        EXPECT_EQ(refused.head.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << refused.head;
    }
    // A raw tab in the query, from a client that does not escape it.
    const std::string raw = proxyhost_test::Exchange(
        host_->port(), "GET " + Scripted("/7/find?a\tb") + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(raw.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << raw;
    // The scripted server serves one connection at a time, in order: had any
    // refused request reached it, it would be logged before this one.
    Get(Scripted("/1/after"));
    // One entry in all, so none of the six refused requests, five escaped and one raw, got
    // through.
    EXPECT_EQ(PeerRequests(), "\"/after\\r\\n\"\n");
}

}  // namespace
