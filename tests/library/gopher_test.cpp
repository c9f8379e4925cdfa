// The Gopher gateway: addresses, commands, menu and CSO lines as tables; the
// page and text writers over a socket pair; the load's answers that need no
// server (search pages, refusals).

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "library/atoms/atom.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/gopher/gopher.h"
#include "library/gopher/gopher_lines.h"
#include "library/net/socket.h"
#include "library/request/request.h"
#include "library/session/input_socket.h"
#include "library/stream/presentation.h"
#include "library/url/url.h"
#include "library_support.h"
#include "recording_sink.h"

namespace {

using weblib_gopher::CsoLineKind;

// Each row gives a path and the three parts it must split into. An empty path, a lone slash and
// "/1" all mean a menu with an empty selector. Only type '7' and type '2' rows split at the
// question mark, so "/7/find?a+b" gives the query "a+b" while "/0/a?b" keeps it all in the
// selector. Splitting leaves the selector escaped: "/9%2Fbin" stays "%2Fbin", because decoding
// belongs to GopherCommand, as the "/7/fi%6Ed?x" row of the command table shows.
TEST(GopherLines, AddressesSplitIntoTypeSelectorAndQuery) {
    const struct {
        const char *path;
        char type;
        const char *selector;
        const char *query;
    } cases[] = {
        {"/", '1', "", ""},
        {"", '1', "", ""},
        {"/1", '1', "", ""},
        {"/1/docs/a b", '1', "/docs/a b", ""},
        {"/0/a?b", '0', "/a?b", ""},  // only index items carry a query
        {"/7/find?a+b", '7', "/find", "a+b"},
        {"/7/find?", '7', "/find", ""},
        {"/7/find", '7', "/find", ""},
        {"/2?smith", '2', "", "smith"},
        {"/%25/pic", '%', "/pic", ""},  // an escaped type as MenuLink writes it
        {"/9%2Fbin", '9', "%2Fbin", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const weblib_gopher::GopherAddress address = weblib_gopher::SplitGopherPath(c.path);
        EXPECT_EQ(address.type, c.type);
        EXPECT_EQ(address.selector, c.selector);
        EXPECT_EQ(address.query, c.query);
    }
}

// Both forms of the decoder must agree on every row. A percent sign with fewer than two characters
// after it ends the text, so "end%4" becomes "end", while a pair that is not hexadecimal passes
// through unchanged.
TEST(GopherLines, DeEscapeDecodesPairsAndStopsAtAShortEscape) {
    const struct {
        const char *escaped;
        // A std::string and not a char pointer, because the decoded text may hold a zero byte:
        // "nul%00here" must give 8 bytes, and a plain C string would end the comparison after
        // "nul".
        std::string want;
    } cases[] = {
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%41%6a", "Aj"},
        {"end%4", "end"},
        {"end%", "end"},
        {"%zz!", "%zz!"},
        {"nul%00here", std::string("nul\0here", 8)},
        {"%ff", "\xff"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(weblib_gopher::DeEscape(c.escaped), c.want);
        char out[64];
        // The returned length is the only way to know how much of the buffer counts once a zero
        // byte can be part of the text. The next check therefore builds its string from the
        // expected length.
        EXPECT_EQ(de_escape(out, c.escaped), static_cast<int>(c.want.size()));
        EXPECT_EQ(std::string(out, c.want.size()), c.want);
    }
}

// A command is one line: the decoded selector, for type '7' a tab and the query, then CR LF. Type
// '2' sends "query " and the words instead, and a plus in a query becomes a blank, so
// "/2?john+smith" gives "query john smith". A tab, CR, LF, zero byte or 0x7f in the decoded
// selector is refused, as are a raw tab or CR LF in the query, since they would change where a
// field or the line ends. Bytes above 0x7f, such as the UTF-8 pair c3 a9, pass.
TEST(GopherLines, CommandsAndTheirRefusals) {
    const struct {
        const char *path;
        const char *want;  // null: refused
    } cases[] = {
        {"/", "\r\n"},
        {"/0/docs/with%20blank.txt", "/docs/with blank.txt\r\n"},
        {"/7/find?a+b", "/find\ta b\r\n"},
        {"/7/fi%6Ed?x", "/find\tx\r\n"},
        {"/2?john+smith", "query john smith\r\n"},
        {"/0/a%0D%0Ab", nullptr},
        {"/0/a%0ab", nullptr},
        {"/0/a%09b", nullptr},
        {"/0/a%00b", nullptr},
        {"/0/a%7fb", nullptr},
        {"/7/find?a\tb", nullptr},
        {"/2?a\r\nb", nullptr},
        {"/7/find?a%0Ab", "/find\ta%0Ab\r\n"},  // the query is sent as written
        {"/0/caf%C3%A9", "/caf\xc3\xa9\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto command = weblib_gopher::GopherCommand(weblib_gopher::SplitGopherPath(c.path));
        // The command is streamed only when the check fails, which is when it has a value, so a
        // refused row never dereferences an empty optional.
        if (c.want == nullptr) EXPECT_FALSE(command.has_value()) << *command;
        else {
            // The assertion has to come before the dereference below. It leaves the whole test on
            // failure, so the rows after a wrongly refused one are not tried.
            ASSERT_TRUE(command.has_value());
            EXPECT_EQ(*command, c.want);
        }
    }
}

// A line is a type character and display text, then selector, host and port, parted by tabs;
// further fields such as "+" change nothing. A port of 0 is left out of the link. Types '8' and
// 'T' turn the selector into the user name of a telnet or tn3270 address, and type 'w' uses it as
// the whole address. In the "Back" row the first backslash becomes a slash and the second is
// written as %5c.
TEST(GopherLines, MenuLinesBecomeItemsAndLinks) {
    const struct {
        const char *line;
        char type;
        const char *display;
        bool has_port;
        const char *link;  // null: shown as text only
    } cases[] = {
        {"0About\t/about.txt\thost.test\t70", '0', "About", true, "//host.test:70/0/about.txt"},
        {"1Top\t\thost.test\t70", '1', "Top", true, "//host.test:70/1"},
        {"1Port zero\t/d\thost.test\t0", '1', "Port zero", true, "//host.test/1/d"},
        {"0Blank\t/a b.txt\th\t70", '0', "Blank", true, "//h:70/0/a%20b.txt"},
        {"0Odd\t/a\"<>&'%x\th\t70", '0', "Odd", true, "//h:70/0/a%22%3c%3e%26%27%25x"},
        {"0Kept\t/a-b_c.$d\th\t70", '0', "Kept", true, "//h:70/0/a-b_c.$d"},
        {"0Plus\t/a\th\t70\t+", '0', "Plus", true, "//h:70/0/a"},
        {"0Plus2\t/a\th\t70\t+\textra", '0', "Plus2", true, "//h:70/0/a"},
        {"0Back\tdir\\file\\x\th\t70", '0', "Back", true, "//h:70/0dir/file%5cx"},
        {"8Login\tguest\ttel.test\t23", '8', "Login", true, "telnet://guest@tel.test:23/"},
        {"8Plain\t\ttel.test\t23", '8', "Plain", true, "telnet://tel.test:23/"},
        {"TMainframe\tops\tibm.test\t0", 'T', "Mainframe", true, "tn3270://ops@ibm.test/"},
        {"8Odd\tu@x\tt\"h\t23", '8', "Odd", true, "telnet://u%40x@t%22h:23/"},
        {":Picture\t/p.bmp\th\t70", ':', "Picture", true, "//h:70/:/p.bmp"},
        {"%Percent\t/p\th\t70", '%', "Percent", true, "//h:70/%25/p"},
        {"wWeb\thttp://w.test/a?b=1&c=\"2\"", 'w', "Web", false, "http://w.test/a?b=1&c=%222%22"},
        {"iInfo\t\tnull.host\t1", 'i', "Info", true, nullptr},
        {"3Error\t\terror.host\t1", '3', "Error", true, nullptr},
        {"0Error item\t\terror.host\t1", '0', "Error item", true, nullptr},
        {"0Not an error\t\terror.host\t70", '0', "Not an error", true, "//error.host:70/0"},
        {"0No port\t/a\th", '0', "No port", false, ""},
        {"Broken", 'B', "roken", false, ""},
        {"", '\0', "", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const weblib_gopher::MenuItem item = weblib_gopher::ParseMenuLine(c.line);
        EXPECT_EQ(item.type, c.type);
        EXPECT_EQ(item.display, c.display);
        EXPECT_EQ(item.has_port, c.has_port);
        // An item without a port is checked no further, so the empty links in the last three rows
        // are never compared. Type 'w' is the exception, because its address needs neither host
        // nor port.
        if (!item.has_port && item.type != 'w') continue;
        // Types 'i' and '3' have no link, and neither does a type '0' item naming error.host with
        // port 1. The same host with port 70 is an ordinary link, so the host name alone does not
        // decide it.
        if (c.link == nullptr) {
            EXPECT_TRUE(weblib_gopher::IsTextOnly(item));
            continue;
        }
        EXPECT_FALSE(weblib_gopher::IsTextOnly(item));
        EXPECT_EQ(weblib_gopher::MenuLink(item), c.link);
    }
    // The end mark is a line holding exactly one dot. A second dot or a leading blank makes it an
    // ordinary line, which must not cut a menu short.
    EXPECT_TRUE(weblib_gopher::EndsMenu("."));
    EXPECT_FALSE(weblib_gopher::EndsMenu(".."));
    EXPECT_FALSE(weblib_gopher::EndsMenu(" ."));
}

// Tries all 256 byte values in the selector and the host, and also as the type, through the three
// address forms: '0' for a Gopher link, '8' for telnet and 'w' for an address taken as it stands.
// MenuPageEscapesTextsAndEndsAtTheDotLine shows the link written between double quotes, so one
// unescaped quote, blank or control character would end the attribute early.
TEST(GopherLines, EveryLinkStaysInsideItsAttribute) {
    for (int byte = 0; byte < 256; ++byte) {
        // The count-and-character constructor keeps byte 0 as a real character. Building from a
        // pointer would give an empty string for it, and that value would go untested.
        const std::string odd(1, static_cast<char>(byte));
        for (const char type : {'0', '8', 'w', static_cast<char>(byte)}) {
            weblib_gopher::MenuItem item;
            item.type = type;
            item.selector = "s" + odd;
            item.host = "h" + odd;
            item.has_port = true;
            const std::string link = weblib_gopher::MenuLink(item);
            SCOPED_TRACE(link);
            for (const char c : link) {
                const auto u = static_cast<unsigned char>(c);
                EXPECT_TRUE(u > 0x20 && u < 0x7f && c != '"' && c != '\'' && c != '<' && c != '>');
            }
        }
    }
}

// Several types share one kind, for instance '0' and 'w', or '5' and '9', and a type outside the
// table such as 'x' falls back to "gopher-unknown". The alternative texts are compared with their
// blanks, which are not uniform: "[ FILE ] " has none in front and " [ PDF ]" none behind.
TEST(GopherLines, ItemKindsFollowTheTypeTable) {
    const struct {
        char type;
        const char *kind;
        const char *alt;
    } cases[] = {
        {'0', "gopher-text", "[ FILE ] "},   {'w', "gopher-text", "[ FILE ] "},
        {'1', "gopher-menu", " [ DIR ] "},   {'7', "gopher-index", " [ (?) ] "},
        {'2', "gopher-index", " [ (?) ] "},  {'9', "gopher-binary", " [ BIN ] "},
        {'5', "gopher-binary", " [ BIN ] "}, {'8', "gopher-telnet", " [ TEL ] "},
        {'T', "gopher-telnet", " [ TEL ] "}, {'g', "gopher-image", " [ IMG ] "},
        {':', "gopher-image", " [ IMG ] "},  {';', "gopher-movie", " [ MOV ] "},
        {'P', "gopher-pdf", " [ PDF ]"},     {'h', "gopher-html", " [ HTM ] "},
        {'s', "gopher-sound", " [ SND ] "},  {'x', "gopher-unknown", " [ UNK ] "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, c.type));
        EXPECT_STREQ(weblib_gopher::KindOf(c.type).kind, c.kind);
        EXPECT_STREQ(weblib_gopher::KindOf(c.type).alt, c.alt);
    }
    // A menu has no content type, while type '9' gives "binary". This fits
    // MenuItemsCarryIconsWithTheirAltTexts, where a menu shows the directory icon and a '9' item
    // the icon registered for "binary".
    EXPECT_EQ(weblib_gopher::KindOf('1').type, nullptr);
    EXPECT_STREQ(weblib_gopher::KindOf('9').type, "binary");
}

// A field line splits at its first two colons only, so "-200:12:email: a:b@c" keeps the later
// colons in its text, and the blanks that pad a field name stay too. Without the second colon the
// line is Other and carries nothing. Code 200 ends the answer, and a line starting with '5' is a
// message whose text follows the first colon, or is empty when there is none.
TEST(GopherLines, CsoLines) {
    const struct {
        const char *line;
        CsoLineKind kind;
        const char *record;
        const char *text;
    } cases[] = {
        {"-200:1:         name: Alice", CsoLineKind::Field, "1", "         name: Alice"},
        {"-200:12:email: a:b@c", CsoLineKind::Field, "12", "email: a:b@c"},
        {"-200:1", CsoLineKind::Other, "", ""},
        {"-200", CsoLineKind::Other, "", ""},
        {"200:Ok.", CsoLineKind::End, "", ""},
        {"501:No matches to your query.", CsoLineKind::Message, "", "No matches to your query."},
        {"5", CsoLineKind::Message, "", ""},
        {"102:There were 2 matches", CsoLineKind::Other, "", ""},
        {"", CsoLineKind::Other, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const weblib_gopher::CsoLine line = weblib_gopher::ParseCsoLine(c.line);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.record, c.record);
        EXPECT_EQ(line.text, c.text);
    }
}

// The writers read what a peer wrote into a socket pair.
class GopherPages : public ::testing::Test {
protected:
    // Every test gets a fresh configuration, so icons added by one test cannot show up in another.
    // The port 8080 set here is the one the icon test looks for in its image addresses.
    void SetUp() override {
        weblib_test::StartLibrary();
        config_ = HTLibraryConfig_new();
        record()->config = config_;
        record()->server_port = 8080;
    }
    // The record lets go of the configuration before it is deleted, since the record is a member
    // of the fixture and lives on after this method.
    void TearDown() override {
        record()->config = nullptr;
        HTLibraryConfig_delete(config_, record());
    }
    HTThdGlobals *record() const { return thread_.get(); }

    // The bytes on a connection that the peer closes (or, with keep_open,
    // leaves open while the writer runs).
    std::string Run(const std::string &answer, void (*writer)(HTInputSocket *, HTStream *, HTThdGlobals *),
                    bool keep_open = false) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // The answer is sent from a second thread because a send blocks once the socket's buffer
        // is full, and the reader starts only further down. With both on one thread, a long answer
        // would hang the test.
        std::thread peer([&] {
            size_t at = 0;
            while (at < answer.size()) {
                // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                // closed reading side into an error that ends the loop, where the default would be
                // a SIGPIPE that kills the test program.
                const ssize_t n = ::send(pair[1], answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            // With keep_open the reader never sees an end of file, so the writer has to stop at
            // the answer's own end mark. One that read on would block here for good.
            if (!keep_open) ::shutdown(pair[1], SHUT_WR);
        });
        HTSocket *socket = HTSocketQueue_get();
        // The library's socket takes over this end of the pair, and HTSOCKET_CLOSE closes it. The
        // other end stays with the test, which closes it only after the peer thread has been
        // joined, since that thread still uses it.
        socket->socket = pair[0];
        HTInputSocket *input = HTInputSocket_new(socket, record());
        weblib_test::RecordingSink sink;
        writer(input, sink.get(), record());
        // The writer owns the stream it is given: it must free it exactly once, neither leaving it
        // to the caller nor freeing it twice.
        EXPECT_EQ(sink.frees, 1);
        peer.join();
        HTSOCKET_CLOSE(socket, record());
        ::close(pair[1]);
        return sink.body;
    }
    // Run takes a plain function pointer with three parameters, while parse_menu also wants an
    // anchor. This static wrapper fits the type and fetches the anchor from anchor_.
    static void Menu(HTInputSocket *input, HTStream *stream, HTThdGlobals *record) {
        parse_menu(input, anchor_, stream, record);
    }

    weblib_test::ThreadRecord thread_;
    HTLibraryConfig *config_ = nullptr;
    // Static because Menu has no object to read it from. It is therefore shared by all tests of
    // the fixture, so a test must set it before it runs Menu.
    static inline HTAnchor *anchor_ = nullptr;
};

// The connection stays open, so the page can only be finished by the dot line, and the item after
// that line must not appear. Display texts are escaped both in TITLE and between the tags. The
// line "Broken" has no fields and is written whole, type character included, with no line end
// after it, so the next link follows directly.
TEST_F(GopherPages, MenuPageEscapesTextsAndEndsAtTheDotLine) {
    anchor_ = nullptr;
    const std::string page = Run(
        "0A <b>file</b>\t/a b\th.test\t70\r\n"
        "iJust & info\t\tnull.host\t1\r\n"
        "3Gone\t\terror.host\t1\r\n"
        "Broken\r\n"
        "8Tel\tguest\tt.test\t23\r\n"
        ".\r\n"
        "0After the end\t/x\th.test\t70\r\n",
        Menu, true);
    EXPECT_EQ(page,
              "<h2>Gopher Menu</h2><hr><pre>"
              "<a href=\"//h.test:70/0/a%20b\" TITLE=\"A &lt;b&gt;file&lt;/b&gt;\">A &lt;b&gt;file&lt;/b&gt;</a>\n"
              "Just &amp; info\n"
              "Gone\n"
              "Broken"
              "<a href=\"telnet://guest@t.test:23/\" TITLE=\"Tel\">Tel</a>\n"
              "</pre>");
}

// The alternative texts come from the table of item kinds and not from the names given at
// registration: the text icon is added as "TXT" but appears as "[ FILE ] ". An item of unknown
// type gets the unknown icon.
TEST_F(GopherPages, MenuItemsCarryIconsWithTheirAltTexts) {
    anchor_ = nullptr;
    HTAddIcon("/icons/text.gif", "TXT", "text/*", config_, record());
    HTAddIcon("/icons/binary.gif", nullptr, "binary", config_, record());
    HTAddDirIcon("/icons/menu.gif", "DIR", config_);
    HTAddUnknownIcon("/icons/unknown.gif", "?", config_);
    const std::string page = Run(
        "0Text\t/t\th\t70\n"
        "1Menu\t/m\th\t70\n"
        "9Binary\t/b\th\t70\n"
        "xOdd\t/o\th\t70\n",
        Menu);
    for (const char *want : {"TITLE=\"Text\"><img src=\"http://", "/icons/text.gif\" alt=\"[ FILE ] \" hspace=5 border=0>Text</a>",
                             "/icons/menu.gif\" alt=\" [ DIR ] \" hspace=5 border=0>Menu</a>",
                             "/icons/binary.gif\" alt=\" [ BIN ] \" hspace=5 border=0>Binary</a>",
                             "/icons/unknown.gif\" alt=\" [ UNK ] \" hspace=5 border=0>Odd</a>", ":8080/icons/"})
        EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
}

// An anchor with a title replaces both the "Gopher Menu" heading and its rule, and the title is
// escaped. The last line has no line end and is closed by the end of the connection, yet it still
// becomes an item.
TEST_F(GopherPages, MenuWithATitleAndLongLines) {
    HTAnchor *anchor = HTAnchor_findAddress("gopher://h.test/1/", record());
    HTAnchor_setTitle(anchor, "Title <here>");
    anchor_ = anchor;
    const std::string long_display(1500, 'd');
    // The first line is 'i' and 1500 characters of text before its first tab. What lies beyond the
    // cut is dropped up to the line end: the link for "Next" follows the 1022 kept characters
    // directly, with no second item from the rest.
    const std::string page = Run("i" + long_display + "\tsel\th\t70\n0Next\t/n\th\t70", Menu);
    anchor_ = nullptr;
    EXPECT_EQ(page.rfind("<h1>Title &lt;here&gt;</h1><pre>", 0), 0u) << page;
    // The line is cut at 1023 bytes: its tabs are gone, so it is a bad item.
    EXPECT_NE(page.find("<pre>i" + std::string(1022, 'd') + "<a href=\"//h:70/0/n\""), std::string::npos) << page;
}

// The plain form escapes nothing and writes no addresses. Items with a port get eight blanks in
// front and a line end, while the 'w' item and the broken line have neither, which is why "Web"
// and "Broken" stand side by side.
TEST_F(GopherPages, MenuAsText) {
    const std::string text = Run(
        "0One\t/1\th\t70\r\n"
        "wWeb\thttp://w/\r\n"
        "Broken\r\n"
        "iTwo\t\tnull.host\t1\r\n"
        ".\r\n",
        save_menu);
    EXPECT_EQ(text, "Select one of:\n\n        One\nWebBroken        Two\n");
}

// A change of record number starts a new record, whose first field becomes the heading while the
// others go into the preformatted text. The "-200:1" line without a second colon adds nothing, and
// "200:Ok." ends the page, so record 3 must not appear.
TEST_F(GopherPages, CsoRecordsGetAHeadingEach) {
    const std::string answer =
        "102:There were 2 matches to your request.\r\n"
        "-200:1:         name: Alice <Admin>\r\n"
        "-200:1:        email: alice@example.test\r\n"
        "-200:1\r\n"
        "-200:2:         name: Bob & Co\r\n"
        "-200:2:        phone: 555-0100\r\n"
        "200:Ok.\r\n"
        "-200:3:         name: After the end\r\n";
    EXPECT_EQ(Run(answer, parse_cso),
              "<h1>CSO Search Results</h1><pre>"
              "</pre><h2>         name: Alice &lt;Admin&gt;\n</h2><pre>"
              "        email: alice@example.test\n"
              "</pre><h2>         name: Bob &amp; Co\n</h2><pre>"
              "        phone: 555-0100\n"
              "\n</pre>\n");
    // The saved form has the same fields in the same order, but without tags or escaping, so
    // "<Admin>" and "&" stay as the server sent them.
    EXPECT_EQ(Run(answer, save_cso),
              "CSO Search Results\n         name: Alice <Admin>\n        email: alice@example.test\n"
              "         name: Bob & Co\n        phone: 555-0100\n\n\n");
    // Records 1 and 11 in a row are two records, although both end in "1".
    const std::string page = Run("-200:1:name: a\n-200:11:name: b\n200:Ok.\n", parse_cso);
    EXPECT_NE(page.find("<h2>name: b\n</h2>"), std::string::npos) << page;
    // A message in the 500 range ends the answer: the page closes after it, and the record that
    // follows in the data is not shown.
    EXPECT_EQ(Run("501:No matches to <your> query.\r\n-200:1:name: x\r\n", parse_cso),
              "<h1>CSO Search Results</h1><pre><h2>No matches to &lt;your&gt; query.</h2>\n</pre>\n");
    EXPECT_EQ(Run("501:No matches.\r\n", save_cso), "CSO Search Results\nNo matches.\n\n");
}

// Answers of the load that need no server.
class GopherLoads : public GopherPages {
protected:
    // Registered as the converter to "www/save", it hands back the sink itself, so a saved page
    // reaches the recording sink unconverted.
    static HTStream *to_sink(HTRequest *, void *, HTAtom *, HTAtom *, HTStream *sink, HTThdGlobals *) { return sink; }
    // Runs HTLoadGopher for one address, checks its status and returns what was written to the
    // sink. The physical address is set by hand because the load refuses a request without one, as
    // RefusalsBeforeAnyConnection shows.
    std::string Load(const std::string &url, int want, const char *format = "text/html") {
        HTRequest *request = HTRequest_new(record());
        weblib_test::RecordingSink sink;
        request->output_stream = sink.get();
        request->output_format = HTAtom_for(format);
        HTSetConversion(request->conversions, "www/unknown", "www/save", to_sink, nullptr, 1.0f, 0, 0, record());
        request->anchor = HTAnchor_findAddress(url.c_str(), record());
        HTAnchor_setPhysical(request->anchor, url.c_str(), record());
        EXPECT_EQ(HTLoadGopher(request, record()), want);
        // The error code is copied before HTRequest_delete ends the request's life. A missing
        // title becomes an empty string, since a std::string must not be assigned a null pointer.
        error_code_ = request->error_code;
        title_ = HTAnchor_title(request->anchor) != nullptr ? HTAnchor_title(request->anchor) : "";
        HTRequest_delete(request, record());
        return sink.body;
    }
    int error_code_ = 0;
    std::string title_;
};

// An index address without keywords is answered with a search page and no connection. The heading
// escapes the address while the anchor's title keeps it raw, and a question mark with nothing
// after it counts as no keywords.
TEST_F(GopherLoads, IndexItemsWithoutKeywordsGetASearchPage) {
    // Port 1 on this machine: nothing listens, and nothing is dialled.
    EXPECT_EQ(Load("gopher://127.0.0.1:1/7/find<x>", HT_LOADED),
              "<h1>gopher://127.0.0.1:1/7/find&lt;x&gt; index</h1><isindex>\nThis is a searchable Gopher index. "
              "Please enter keywords to search for.\n");
    EXPECT_EQ(title_, "gopher://127.0.0.1:1/7/find<x>");
    EXPECT_NE(Load("gopher://127.0.0.1:1/7/find?", HT_LOADED).find("searchable Gopher index"), std::string::npos);
    const std::string cso = Load("gopher://127.0.0.1:1/2", HT_LOADED);
    EXPECT_NE(cso.find("<isindex>\nThis is a searchable index of a CSO database.\n"), std::string::npos) << cso;
    EXPECT_EQ(Load("gopher://127.0.0.1:1/7/find", HT_LOADED, "www/save").rfind("gopher://127.0.0.1:1/7/find index\n", 0),
              0u);
    // Saving treats the two index types differently: type '7' still gets its page as plain text,
    // but a CSO address without a query is refused and writes nothing.
    EXPECT_EQ(Load("gopher://127.0.0.1:1/2", -2, "www/save"), "");
    EXPECT_EQ(error_code_, HT_ERROR_CSO_SAVE_WITHOUT_QUERY);
}

TEST_F(GopherLoads, RefusalsBeforeAnyConnection) {
    // The default error handler answers with the negative status.
    EXPECT_EQ(Load("gopher://127.0.0.1:1/0/a%0D%0Ab", -400), "");
    EXPECT_EQ(error_code_, HT_ERROR_BAD_REQUEST);
    // A refused connection gives the socket layer's status.
    EXPECT_EQ(Load("gopher://127.0.0.1:1/0/a", -ECONNREFUSED), "");
    EXPECT_EQ(error_code_, ECONNREFUSED);
    // This request is built by hand because Load always sets a physical address. A null one gives
    // -3 and an empty one -2. The CSO refusal in the test above also returns -2, so only
    // error_code tells those two apart.
    HTRequest *request = HTRequest_new(record());
    request->anchor = HTAnchor_findAddress("gopher://h/", record());
    request->anchor->physical = nullptr;
    EXPECT_EQ(HTLoadGopher(request, record()), -3);
    EXPECT_EQ(request->error_code, HT_ERROR_GOPHER_NO_PHYSICAL);
    HTAnchor_setPhysical(request->anchor, "", record());
    EXPECT_EQ(HTLoadGopher(request, record()), -2);
    EXPECT_EQ(request->error_code, HT_ERROR_GOPHER_EMPTY_ADDRESS);
    HTRequest_delete(request, record());
}

}  // namespace
