// The proxy host serving file: URLs, end to end in a private network
// namespace: typed and negotiated files, welcome files by arrival address,
// the roots, and listing pages (also rendered by headless Chromium).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "peers/announcing_process.h"
#include "peers/private_network.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

#include "proxyhost_fixture.h"

namespace {

// Cuts after the first blank line: "A\r\n\r\nxy" gives "xy". An answer with no blank line gives an
// empty string, so it fails a comparison with any expected text.
std::string BodyOf(const std::string &answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A test first lays out its tree with Directory and Write, then calls Start and talks to the host
// through Get. Start may be called again after Stop to try another configuration on the same tree.
class ProxyHostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = peers::EnterPrivateNetwork();
        // A machine that cannot give a private network skips these tests, because that says
        // nothing about the host.
        if (!failure.empty()) GTEST_SKIP() << "no private network namespace: " << failure;
        ::mkdir(Root().c_str(), 0755);
    }
    // The root is one level below the temporary directory, so the configuration, the log and other
    // files placed beside it lie outside what the host may serve.
    std::string Root() const { return dir_.File("root"); }
    // The directory part of the name must exist already; make it with Directory first.
    void Write(const std::string &name, const std::string &text = "x") {
        rez_test::WriteWholeFile(Root() + "/" + name, text);
    }
    // Makes a single level, so "shown" has to come before "shown/sub".
    void Directory(const std::string &name) { ::mkdir((Root() + "/" + name).c_str(), 0755); }
    // A host on every address, reading root, configured with the lines.
    void Start(const std::string &conf, const std::vector<std::string> &extra = {}) {
        // The configuration is written anew on each call, so nothing from an earlier Start carries
        // over.
        rez_test::WriteWholeFile(dir_.File("lib.conf"), conf);
        std::vector<std::string> argv = {PROXYHOST_BINARY, "--listen", "0.0.0.0:0", "--error-log",
                                         dir_.File("error.log"), "--file-root", Root(), "--lib-conf",
                                         dir_.File("lib.conf")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Port 0 lets the system pick a free port, which is then read from the host's own
        // "listening" line. Assigning here also replaces the process of an earlier Start.
        host_ = std::make_unique<peers::AnnouncingProcess>(argv, dir_.File("host-out.txt"), "listening 0.0.0.0:");
        ASSERT_NE(host_->port(), 0) << host_->output();
    }
    std::string Get(const std::string &path, const std::string &headers = "", const char *address = "127.0.0.1") {
        return proxyhost_test::Exchange(host_->port(), "GET file://" + path + " HTTP/1.0\r\n" + headers + "\r\n", -1,
                                        60000, address);
    }
    // Declared before host_ so that it is destroyed after it: the process goes first, then the
    // directory it reads.
    rez_test::TempDir dir_;
    std::unique_ptr<peers::AnnouncingProcess> host_;
};

const char kTypes[] =
    "AddType .html text/html - 1.0 -\n"
    "AddType .txt text/plain - 1.0 utf-8\n"
    "AddType .ps application/postscript - 1.0\n"
    "AddType .wml text/vnd.wap.wml - 1.0\n"
    "AddLanguage .en en 1.0\n"
    "AddLanguage .de de 1.0\n"
    "AddEncoding .gz x-gzip 1.0\n"
    "AddClient .wml *Nokia* 0.5\n"
    "AddWelcome bound.html 127.0.0.7\n"
    "AddDefaultWelcome\n";

// One host serves the whole tree: files asked for by exact name, then names that must be
// negotiated, welcome files, refusals, and last a real client.
TEST_F(ProxyHostFiles, FilesAreTypedNegotiatedAndHeldToTheRoot) {
    // Type and language suffixes are given in both orders, and both names must lead to the same
    // headers.
    Write("index.html.en", "<p>one</p>");
    Write("index.en.html", "<p>two</p>");
    Write("notes.txt", "ten bytes\n");
    Write("data.txt.gz", "zz");
    // Each variant holds its own name, so the body of an answer tells which one was chosen.
    for (const char *name : {"paper.html", "paper.en.html", "paper.de.html", "paper.ps"}) Write(name, name);
    Write("deck.wml", "wml");
    Write("deck.html", "html");
    Directory("docs");
    Write("docs/index.html", "docs index");
    Directory("site");
    Write("site/index.html", "site index");
    Write("site/bound.html", "bound welcome");
    // Placed beside the root as the target of the escape attempts below; the link puts a name for
    // it inside the root.
    rez_test::WriteWholeFile(dir_.File("secret"), "secret");
    ASSERT_EQ(::symlink(dir_.File("secret").c_str(), (Root() + "/away").c_str()), 0);
    Start(kTypes);

    for (const char *name : {"/index.html.en", "/index.en.html"}) {
        SCOPED_TRACE(name);
        const std::string answer = Get(Root() + name);
        // Here and below, rfind with position 0 tests for a prefix: it can match only at the very
        // start of the answer.
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Content-Type: text/html\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("Content-Language: en\r\n"), std::string::npos) << answer;
    }
    const std::string notes = Get(Root() + "/notes.txt");
    EXPECT_NE(notes.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << notes;
    // "ten bytes" is nine characters and the newline makes ten.
    EXPECT_NE(notes.find("Content-Length: 10\r\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Last-Modified: "), std::string::npos) << notes;
    EXPECT_EQ(BodyOf(notes), "ten bytes\n");
    EXPECT_NE(Get(Root() + "/data.txt.gz").find("Content-Encoding: x-gzip\r\n"), std::string::npos);

    // The PostScript file scores 1.0 and the HTML ones 1.0 times 0.5, so paper.ps wins. The answer
    // depended on Accept, so Vary has to name it.
    const std::string postscript = Get(Root() + "/paper.multi", "Accept: application/postscript, text/html;q=0.5\r\n");
    EXPECT_EQ(BodyOf(postscript), "paper.ps") << postscript;
    EXPECT_NE(postscript.find("Vary: Accept"), std::string::npos) << postscript;
    // Among the HTML variants the language decides: de counts 1 and en 0.5. Accept-Language then
    // has to show up in Vary.
    const std::string german = Get(Root() + "/paper.multi", "Accept: text/html\r\nAccept-Language: de, en;q=0.5\r\n");
    EXPECT_EQ(BodyOf(german), "paper.de.html") << german;
    EXPECT_NE(german.find("Accept-Language"), std::string::npos) << "in Vary: " << german;
    // This name has no ".multi" ending. The stat in negotiate() fails, and the variant found
    // becomes the request URL.
    EXPECT_EQ(BodyOf(Get(Root() + "/paper", "Accept: text/html\r\nAccept-Language: en\r\n")), "paper.en.html")
        << "a missing file is negotiated by the host";
    // No variant is an image, so the answer is a refusal and not the nearest match.
    const std::string none = Get(Root() + "/paper.multi", "Accept: image/png\r\n");
    EXPECT_EQ(none.rfind("HTTP/1.0 403", 0), 0u) << none;
    EXPECT_NE(none.find("Could not find suitable representation for transmission."), std::string::npos) << none;

    // No Accept is sent, so both decks count fully by type. The client line brings deck.wml to
    // 0.5, and deck.html wins with 1.0.
    const std::string nokia = Get(Root() + "/deck.multi", "User-Agent: Nokia6230\r\n");
    EXPECT_EQ(BodyOf(nokia), "html") << "the client's value halves the deck: " << nokia;
    EXPECT_NE(nokia.find("Vary: User-Agent"), std::string::npos) << nokia;
    // The pattern does not match this client, so its name played no part and must stay out of
    // Vary.
    EXPECT_EQ(Get(Root() + "/deck.multi", "User-Agent: curl/8\r\n").find("User-Agent"), std::string::npos);

    // This directory has only index.html, so a later default name has to be tried.
    EXPECT_EQ(BodyOf(Get(Root() + "/docs/")), "docs index") << "index.html when Welcome.html is missing";
    // The same directory is asked for twice, and only the address the request arrives on differs.
    EXPECT_EQ(BodyOf(Get(Root() + "/site/", "", "127.0.0.7")), "bound welcome");
    EXPECT_EQ(BodyOf(Get(Root() + "/site/", "", "127.0.0.1")), "site index");

    // Five ways out of the root or around its name check: a plain outside path, a parent step, the
    // same step escaped, a symbolic link and an escaped null byte. All get 403. The last entry
    // lies inside the root and merely does not exist, hence 404.
    const struct {
        std::string path;
        int status;
    } refused[] = {
        {"/etc/passwd", 403},
        {Root() + "/../secret", 403},
        {Root() + "/%2e%2e/secret", 403},
        {Root() + "/away", 403},
        {Root() + "/notes.txt%00.html", 403},
        {Root() + "/missing.txt", 404},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        const std::string answer = Get(c.path);
        EXPECT_EQ(answer.rfind("HTTP/1.0 " + std::to_string(c.status), 0), 0u) << answer;
        EXPECT_EQ(answer.find("secret\n"), std::string::npos);
        // The right status is not enough; no line of the password file may appear in the body
        // either.
        EXPECT_EQ(answer.find("root:"), std::string::npos);
    }
    // curl connects to the host over http but sends the file URL as its request target, which
    // checks the answer with a client other than the test's own.
    const rez_test::ChildResult curl = rez_test::RunChild(
        {"curl", "-s", "-S", "--max-time", "60", "--request-target", "file://" + Root() + "/notes.txt",
         "http://127.0.0.1:" + std::to_string(host_->port()) + "/"},
        {std::nullopt, {}, "", "/dev/null", "", 90000});
    EXPECT_EQ(curl.exit_status, 0) << curl.err;
    EXPECT_EQ(curl.out, "ten bytes\n");
    EXPECT_EQ(host_->Stop(), 0);
}

// The bracketed words become the alt texts of the icons, and the page checks look for those.
const char kListing[] =
    "AddType .txt text/plain - 1.0\n"
    "AddType .html text/html - 1.0\n"
    "AddIcon /icons/text.gif [TXT] text/*\n"
    "AddUnknownIcon /icons/unknown.gif [???]\n"
    "AddDirIcon /icons/dir.gif [DIR]\n"
    "AddParentIcon /icons/back.gif [UP]\n"
    "Set descriptions on\n";

// The tree mixes plain files, names starting with a dot, a README and a description file, so one
// page shows what is listed, what is hidden and what is shown as text.
TEST_F(ProxyHostFiles, ListingPagesOfLocalDirectories) {
    Directory("two");
    Write("two/a.txt", std::string(10, 'a'));
    Write("two/b.txt", std::string(20, 'b'));
    Write("two/README", "Read <me> first");
    Write("two/.hidden", "");
    // Gives a.txt a description with markup characters, which must come out escaped in the page.
    Write("two/.www_descript", "Description a.txt The <a> file\n");
    Write("two/t.html", "<title>Page & title</title>");
    Directory("empty");
    Directory("big");
    // Thirty characters are too long for the name column: 21 of them and a ">" fill its 22 places.
    Write("big/" + std::string(30, 'n'), "");
    // 1536000 bytes are 1500K, which the page shows as 1.5M.
    Write("big/huge.bin", std::string(1536000, 'h'));
    // This name needs two different escapes on the same line: %3C in the link and &lt; in the
    // visible text.
    Write("big/<b>.txt", "");
    Start(kListing);
    const std::string page = Get(Root() + "/two/");
    EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<title>Index of " + Root() + "/two/</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<pre>Read &lt;me&gt; first</pre>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"..\">Parent directory</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("back.gif\" alt=\"[UP]\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"./a.txt\">a.txt</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("text.gif\" alt=\"[TXT]\">"), std::string::npos) << page;
    EXPECT_NE(page.find("The &lt;a&gt; file"), std::string::npos) << page;
    EXPECT_NE(page.find("Page &amp; title"), std::string::npos) << "the title as description: " << page;
    EXPECT_EQ(page.find(".hidden"), std::string::npos);
    // Counted are a.txt, b.txt, README and t.html, 72 bytes together and shown as 1K; the two dot
    // names are left out.
    EXPECT_NE(page.find("4 files; 1K bytes used"), std::string::npos) << page;

    // Asked for without the final slash, so a browser resolves links against the parent directory.
    // That is why they must start with "big/", where the page for "two/" uses "./".
    const std::string big = Get(Root() + "/big");
    EXPECT_NE(big.find("  1.5M"), std::string::npos) << big;
    EXPECT_NE(big.find(">" + std::string(21, 'n') + "></a>"), std::string::npos) << "cut to 22: " << big;
    EXPECT_NE(big.find("href=\"big/%3Cb%3E.txt\">&lt;b&gt;.txt</a>"), std::string::npos) << big;
    EXPECT_NE(big.find("<a href=\"big/..\">"), std::string::npos) << big;
    const std::string empty = Get(Root() + "/empty/");
    EXPECT_NE(empty.find("Empty directory"), std::string::npos) << empty;
    EXPECT_EQ(host_->Stop(), 0);

    Start(std::string(kListing) + "Set exact-bytes on\nSet listing-flags 0x40e1\nSet descriptions off\n");
    const std::string exact = Get(Root() + "/two/");
    EXPECT_NE(exact.find(".hidden"), std::string::npos) << "dot names with 0x80";
    // With the dot names listed the sum is 10 + 20 + 15 for README, 27 for t.html, 31 for
    // .www_descript and 0 for .hidden, which makes 103.
    EXPECT_NE(exact.find("6 files; 103 bytes used"), std::string::npos) << exact;
    EXPECT_EQ(host_->Stop(), 0);
}

// The host is asked for its own address in several forms. It has to answer from its document root
// each time and not open a connection to itself.
TEST_F(ProxyHostFiles, TheHostsOwnPagesAreServedAndNeverForwardedToItself) {
    Directory("two");
    Write("two/a.txt", "a");
    const std::string own = dir_.File("own");
    ::mkdir(own.c_str(), 0755);
    ::mkdir((own + "/icons").c_str(), 0755);
    static const char kGif[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    // The length is given because the data contains null bytes: built from the pointer alone, the
    // string would stop after 7 of its 14 bytes. The 1 leaves out the literal's terminator.
    const std::string gif(kGif, sizeof kGif - 1);
    rez_test::WriteWholeFile(own + "/icons/text.gif", gif);
    // Two workers: a request that came back to the host would hold them both.
    Start(kListing, {"--document-root", own, "--threads", "2"});
    const std::string page = Get(Root() + "/two/");
    // Finds the closing quote of the icon's address through its known ending, then searches back
    // for the opening quote. "/icons/text.gif" has 15 characters, so end + 15 is where the address
    // stops.
    const size_t end = page.find("/icons/text.gif\"");
    ASSERT_NE(end, std::string::npos) << page;
    const size_t start = page.rfind("\"", end) + 1;
    const std::string icon = page.substr(start, end + 15 - start);
    // The address has to be absolute, since the page itself was fetched under a file URL.
    ASSERT_EQ(icon.rfind("http://", 0), 0u) << icon;
    const std::string port = std::to_string(host_->port());
    // The first three name the host in absolute form: as the page wrote it, as localhost, and as
    // another loopback address, which also reaches a host listening on every address.
    for (const std::string &request :
         {"GET " + icon + " HTTP/1.0\r\n\r\n", "GET http://localhost:" + port + "/icons/text.gif HTTP/1.0\r\n\r\n",
          "GET http://127.0.0.3:" + port + "/icons/text.gif HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
          // As a server: in origin form, named by Host or by nothing.
          "GET /icons/text.gif HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n",
          std::string("GET /icons/text.gif HTTP/1.0\r\n\r\n")}) {
        SCOPED_TRACE(request);
        const std::string answer = proxyhost_test::Exchange(host_->port(), request, -1, 20000);
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
        EXPECT_EQ(BodyOf(answer), gif);
    }
    const std::string missing = proxyhost_test::Exchange(
        host_->port(), "GET http://localhost:" + port + "/icons/none.gif HTTP/1.0\r\n\r\n", -1, 20000);
    EXPECT_EQ(missing.rfind("HTTP/1.0 404 ", 0), 0u) << missing;
    // Two steps up from own/icons lead to the temporary directory, where root/two/a.txt does
    // exist. The 404 therefore comes from the limit and not from a missing file.
    const std::string outside = proxyhost_test::Exchange(
        host_->port(), "GET http://localhost:" + port + "/icons/../../root/two/a.txt HTTP/1.0\r\n\r\n", -1, 20000);
    EXPECT_EQ(outside.rfind("HTTP/1.0 404 ", 0), 0u) << "no step out of the document root: " << outside;
    // And the workers are free for what follows.
    EXPECT_EQ(BodyOf(Get(Root() + "/two/a.txt")), "a");
    EXPECT_EQ(host_->Stop(), 0);
    // Without pages of its own the host answers its own address 404.
    Start(kListing, {"--threads", "2"});
    const std::string none = proxyhost_test::Exchange(
        host_->port(), "GET http://localhost:" + std::to_string(host_->port()) + "/icons/text.gif HTTP/1.0\r\n\r\n", -1,
        20000);
    EXPECT_EQ(none.rfind("HTTP/1.0 404 ", 0), 0u) << none;
    EXPECT_EQ(host_->Stop(), 0);
}

// The same 30 bytes are counted in both ways: rounded up to 1K by default, and as they are with
// exact-bytes.
TEST_F(ProxyHostFiles, TwoFilesOfTenAndTwentyBytes) {
    Directory("d");
    Write("d/a", std::string(10, 'a'));
    Write("d/b", std::string(20, 'b'));
    Start("Set readme-position 0\n");
    EXPECT_NE(Get(Root() + "/d/").find("2 files; 1K bytes used"), std::string::npos);
    EXPECT_EQ(host_->Stop(), 0);
    Start("Set exact-bytes on\n");
    EXPECT_NE(Get(Root() + "/d/").find("2 files; 30 bytes used"), std::string::npos);
    EXPECT_EQ(host_->Stop(), 0);
}

// Checks the listing as a browser understands it, first as a picture and then as the tree it
// parsed.
TEST_F(ProxyHostFiles, ChromiumRendersASavedListingPage) {
    Directory("shown");
    for (const char *name : {"alpha.txt", "beta.html", "gamma.bin"}) Write(std::string("shown/") + name, name);
    Directory("shown/sub");
    Start(std::string(kListing) + "Set listing-flags 0x407f\n");
    const std::string page = BodyOf(Get(Root() + "/shown/"));
    ASSERT_NE(page.find("</html>"), std::string::npos) << page;
    // The host is stopped before the browser starts, so the page must hold up from the saved copy
    // alone.
    EXPECT_EQ(host_->Stop(), 0);
    const std::string saved = dir_.File("listing.html");
    rez_test::WriteWholeFile(saved, page);
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    options.extra_environment = {"HOME=" + dir_.path()};
    const std::string png = dir_.File("listing.png");
    const auto shot = rez_test::RunChild({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                          "--user-data-dir=" + dir_.File("chrome"), "--window-size=900,500",
                                          "--screenshot=" + png, "file://" + saved},
                                         options);
    ASSERT_TRUE(shot.started);
    const std::string image = rez_test::ReadWholeFile(png);
    ASSERT_GT(image.size(), 2000u) << shot.err;
    // A PNG file starts with the byte 0x89, followed by these three letters. The size check above
    // also makes sure that there are enough bytes to cut from.
    EXPECT_EQ(image.substr(1, 3), "PNG");
    // A second profile directory keeps this run apart from whatever the first one left behind.
    const auto dom = rez_test::RunChild({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                         "--user-data-dir=" + dir_.File("chrome2"), "--dump-dom", "file://" + saved},
                                        options);
    ASSERT_TRUE(dom.started);
    // The browser's tree: one row per entry in the table, the parent first.
    EXPECT_NE(dom.out.find("<h2>Index of " + Root() + "/shown/</h2>"), std::string::npos) << dom.out;
    size_t rows = 0;
    // Counting in the dumped tree means that only rows the browser really built are seen.
    for (size_t at = dom.out.find("<tr>"); at != std::string::npos; at = dom.out.find("<tr>", at + 1)) ++rows;
    EXPECT_EQ(rows, 6u) << "header, parent and four entries: " << dom.out;
    EXPECT_NE(dom.out.find("<a href=\"./sub/\">sub/</a>"), std::string::npos) << dom.out;
    // The directory sub is counted together with the three files.
    EXPECT_NE(dom.out.find("4 files"), std::string::npos);
}

}  // namespace
