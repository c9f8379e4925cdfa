// The web server's text rules: request heads and their limits, decoding, form
// parameters, event texts, content types, caching words, session markers and
// the URL map's lookup.
#include "admin/web/web_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace web;

namespace {

// Feeds request bytes to a RequestReader and drives the other text functions through tables of
// input and expected output. Read passes the bytes on in pieces and returns the reader as it
// stands, so a test can ask for its state, head and body; Url goes one step further and takes the
// URL from that head. The remaining tests need no shared state: a row is copied where the function
// changes its text in place, and UTF-16 results are turned into UTF-8 before they are compared.
RequestReader Read(const std::string& bytes, std::size_t piece = 1023) {
    RequestReader reader;
    // Feeding stops as soon as the reader has decided, so later pieces are never offered. The min
    // cuts the last piece to what is left: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
    for (std::size_t at = 0; at < bytes.size() && reader.state() == RequestReader::State::NeedMore; at += piece)
        reader.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return reader;
}

// The reader is a temporary that lives until the return expression is done, so its head is still
// there while RequestUrl reads it.
std::string Url(const std::string& request) { return RequestUrl(Read(request).Head()); }

}  // namespace

// A length that is no plain number, such as -1 or abc, is BadLength, but one with too many digits
// for an integer is BodyTooLarge. The URL can be read from the head in these failed states too,
// and an unfinished body shows the bytes received so far.
TEST(WebText, RequestHeadEndsAtFirstBlankLineAndLengthComesFromItsHeader) {
    struct Case {
        std::string request;
        RequestReader::State state;
        std::string url;
        std::string body;
    } cases[] = {
        {"GET /a HTTP/1.0\r\nHost: x\r\n\r\n", RequestReader::State::Complete, "/a", ""},
        {"GET /a\n\n", RequestReader::State::Complete, "/a", ""},
        // the URL ends at CR too
        {"GET /a\r\n\r\n", RequestReader::State::Complete, "/a", ""},
        {"POST /e HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcdefgh", RequestReader::State::Complete, "/e", "abcde"},
        {"POST /e HTTP/1.0\r\nCONTENT-LENGTH:   3\r\n\r\nxyz", RequestReader::State::Complete, "/e", "xyz"},
        // only a header of that name counts
        {"POST /e HTTP/1.0\r\nX-Content-Length: 3\r\n\r\nxyz", RequestReader::State::Complete, "/e", ""},
        {"GET /e HTTP/1.0\r\n\r\nxyz", RequestReader::State::Complete, "/e", ""},
        // a body that starts with CR keeps it
        {"POST /e HTTP/1.0\nContent-Length: 2\n\r\n\rz", RequestReader::State::Complete, "/e", "\rz"},
        // the first blank line ends the head even when the body holds LF LF
        {"POST /e HTTP/1.0\r\nContent-Length: 4\r\n\r\na\n\nb", RequestReader::State::Complete, "/e", "a\n\nb"},
        {"POST /e HTTP/1.0\r\nContent-Length: -1\r\n\r\n", RequestReader::State::BadLength, "/e", ""},
        {"POST /e HTTP/1.0\r\nContent-Length: abc\r\n\r\n", RequestReader::State::BadLength, "/e", ""},
        {"POST /e HTTP/1.0\r\nContent-Length: 16777217\r\n\r\n", RequestReader::State::BodyTooLarge, "/e", ""},
        {"POST /e HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", RequestReader::State::BodyTooLarge,
         "/e", ""},
        {"POST /e HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc", RequestReader::State::NeedMore, "/e", "abc"},
    };
    for (const Case& c : cases) {
        // Pieces of 1 split each line end and header name across calls, pieces of 3 split them at
        // shifting places, and 1023 hands over these short requests whole. The outcome must not
        // depend on the split.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1023}}) {
            const RequestReader reader = Read(c.request, piece);
            EXPECT_EQ(reader.state(), c.state) << c.request << " in pieces of " << piece;
            EXPECT_EQ(RequestUrl(reader.Head()), c.url) << c.request;
            // Bytes beyond the stated length are no part of the body: with length 5, "abcdefgh"
            // gives "abcde". In pieces of 1 the loop stops after the "e", but in one large piece
            // the reader receives all eight and has to cut them itself.
            EXPECT_EQ(reader.Body(), c.body) << c.request;
        }
    }
}

TEST(WebText, HeadLimitHoldsWithoutBlankLineAndAtItsEdge) {
    const std::string line = "GET /a HTTP/1.0\r\nX: ";
    // The 20 bytes of line plus 16,384 letters pass the limit with no line end after them, so the
    // reader has to give up without having seen a blank line.
    std::string big = line + std::string(kMaxHeadBytes, 'a');
    EXPECT_EQ(Read(big).state(), RequestReader::State::HeadTooLarge) << "no blank line in 16 KiB";
    // The filler is 16,384 less the 20 bytes of line, 16,364 letters, which makes the head exactly
    // full. The two LFs that end it do not count against the limit here.
    std::string edge = line + std::string(kMaxHeadBytes - line.size(), 'a') + "\n\n";
    EXPECT_EQ(Read(edge).state(), RequestReader::State::Complete) << "a head of exactly 16,384 bytes";
    // One more letter in the header value makes 16,385 bytes, and the same request is refused
    // although its blank line is present.
    edge.insert(line.size(), "a");
    EXPECT_EQ(Read(edge).state(), RequestReader::State::HeadTooLarge);
    // A request line with a method alone has an empty URL, and runs of blanks and tabs separate
    // the words just as one blank does.
    EXPECT_EQ(Url("GET\n\n"), "");
    EXPECT_EQ(Url("GET  \t/x\tHTTP/1.0\n\n"), "/x");
}

TEST(WebText, ARequestLineOverTheHeadLimitIsAUriTooLong) {
    // These are 5 + 16,384 = 16,389 bytes, so the first line alone is over the limit before its
    // version word is reached. What decides between the two refusals is whether the request line
    // itself is too long or only the headers after it.
    const std::string long_url = "GET /" + std::string(kMaxHeadBytes, 'u');
    const struct {
        const char* name;
        std::string request;
        RequestReader::State state;
    } cases[] = {
        {"line still coming", long_url, RequestReader::State::RequestLineTooLarge},
        {"line ended, head over the limit", long_url + " HTTP/1.0\r\nHost: x\r\n\r\n",
         RequestReader::State::RequestLineTooLarge},
        {"short line, long header", "GET /a HTTP/1.0\r\nX: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n",
         RequestReader::State::HeadTooLarge},
        {"line that fills the head exactly", "GET /" + std::string(kMaxHeadBytes - 7, 'u') + "\n\n",
         RequestReader::State::Complete},
    };
    for (const auto& c : cases) {
        // In pieces of 1023 the first sixteen bring 16,368 bytes, still under the limit, and the
        // seventeenth crosses it; 65536 hands over the whole request in one call. Both ways must
        // name the same cause.
        for (std::size_t piece : {std::size_t{1023}, std::size_t{65536}}) {
            EXPECT_EQ(Read(c.request, piece).state(), c.state) << c.name << " in pieces of " << piece;
        }
    }
    EXPECT_EQ(LimitPage(414).find("HTTP/1.0 414 URI Too Long\n"), 0u);
}

TEST(WebText, DecodingAndFormParameters) {
    // Decoding is one pass from left to right, and a % without two hex digits after it stays as it
    // is. In "%%41" the first % is kept and the second starts the escape, giving "%A". The + that
    // comes out of "%2B" is not turned into a blank afterwards.
    const std::pair<std::string, std::string> decoded[] = {
        {"%41", "A"}, {"%4", "%4"}, {"%zz", "%zz"}, {"a+b", "a b"}, {"%2B", "+"}, {"%C3%A9", "\xC3\xA9"},
        {"x%", "x%"}, {"%%41", "%A"}, {"/x/event%3A%2F%2Fstart", "/x/event://start"}, {"%00", std::string(1, '\0')},
        {"%41%42+%2b+", "AB + "}, {"a%2", "a%2"}, {"%4%41", "%4A"}, {"", ""},
    };
    for (const auto& [in, out] : decoded) {
        std::string text = in;
        // DecodeString changes its argument in place, which is why the row's text is copied first.
        DecodeString(text);
        EXPECT_EQ(text, out) << in;
    }
    // The text is split before values are decoded, so the "%26" in "k=x%26y+z&" becomes an &
    // inside the value and separates nothing. Names are left undecoded, and only the first =
    // splits. Empty pieces between & signs are skipped, but an empty name before = ends the walk:
    // "=5&b=2" yields no pair, not even b.
    const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> forms[] = {
        {"a=1&&b=x%20y", {{"a", "1"}, {"b", "x y"}}},
        {"a&b=2", {{"a", ""}, {"b", "2"}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"a%20b=1", {{"a%20b", "1"}}},
        {"=5&b=2", {}},
        {"", {}},
        {"&&&", {}},
        {"a=&b", {{"a", ""}, {"b", ""}}},
        {"k=x%26y+z&", {{"k", "x&y z"}}},
    };
    for (const auto& [text, pairs] : forms) {
        std::vector<std::pair<std::string, std::string>> got;
        // The position carries the walk from one call to the next, so it has to start at 0 for
        // each text and be left alone in between.
        std::size_t pos = 0;
        std::string name, value;
        while (CrackFormParams(text, &pos, name, value)) got.emplace_back(name, value);
        EXPECT_EQ(got, pairs) << text;
    }
}

// Only a text made up of digits is a number. A sign or a point makes it a string, and a number too
// large for an int is held at 2147483647 instead of wrapping.
TEST(WebText, FormValuesAreTyped) {
    struct Case {
        std::string value;
        FormValue::Kind kind;
        int number;
        bool flag;
    } cases[] = {
        {"12", FormValue::Kind::Int, 12, false},       {"007", FormValue::Kind::Int, 7, false},
        {"99999999999", FormValue::Kind::Int, 2147483647, false},
        {"-5", FormValue::Kind::String, 0, false},     {"TRUE", FormValue::Kind::Bool, 0, true},
        {"fAlSe", FormValue::Kind::Bool, 0, false},    {"", FormValue::Kind::Null, 0, false},
        {"Bob", FormValue::Kind::String, 0, false},    {"1.5", FormValue::Kind::String, 0, false},
    };
    for (const Case& c : cases) {
        const FormValue v = ClassifyFormValue(c.value);
        EXPECT_EQ(v.kind, c.kind) << c.value;
        // Number, flag and text are compared only for the kind that gives them a meaning; in the
        // other rows those columns are mere fillers.
        if (c.kind == FormValue::Kind::Int) EXPECT_EQ(v.number, c.number) << c.value;
        if (c.kind == FormValue::Kind::Bool) EXPECT_EQ(v.flag, c.flag) << c.value;
        if (c.kind == FormValue::Kind::String) EXPECT_EQ(v.text, c.value);
    }
}

TEST(WebText, EventGrammar) {
    // Slash and backslash both separate. A separator at the very end adds no argument, but two in
    // a row leave an empty one between them: "save//x" has the arguments "" and "x". Characters
    // such as ? and & are ordinary here.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"save", {"save"}},
        {"save/red/42", {"save", "red", "42"}},
        {"save\\red/42", {"save", "red", "42"}},
        {"save/", {"save"}},
        {"save//x", {"save", "", "x"}},
        {"save/a/", {"save", "a"}},
        {"/x", {"", "x"}},
        {"a?b&c/d", {"a?b&c", "d"}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::string> args;
        const std::string name = ProcessEventName(text, &args);
        // The name goes in front of the arguments so that one comparison covers both. Every row
        // lists at least the name, which makes expected[0] valid below.
        args.insert(args.begin(), name);
        EXPECT_EQ(args, expected) << text;
        EXPECT_EQ(StripEventName(text), expected[0]);
    }
    EXPECT_EQ(StripEventName("a/b\\c"), "a");
}

TEST(WebText, ContentTypesAndCachingWords) {
    const struct {
        const char* name;
        const char* type;
        bool text;
    } types[] = {
        {"a.gif", "image/gif", false},     {"A.TXT", "text/ascii", true},      {"x.jpeg", "image/jpeg", false},
        {"x.jpg", "image/jpg", false},     {"x.png", "image/png", false},      {"x.bmp", "image/bmp", false},
        {"x.htm", "text/html", true},      {"x.HTML", "text/html", true},      {"x.htmls", "text/html", true},
        {"x.shtml", "text/html", true},    {"x.shtm", "text/html", true},      {"s.css", "text/css", true},
        {"app.js", "text/javascript", true}, {"noext", "application/octet-stream", false},
        {"x.exe", "application/octet-stream", false}, {".gif", "image/gif", false},
    };
    for (const auto& row : types) {
        std::string type;
        // The return value says only whether the file is text; the type comes back through the
        // second argument in both cases, with application/octet-stream for a name whose ending is
        // unknown. Endings match without regard to case.
        EXPECT_EQ(IsTextFile(row.name, type), row.text) << row.name;
        EXPECT_EQ(type, row.type) << row.name;
    }
    using Kind = CacheInstructions::Kind;
    // A caching word counts only inside a meta tag that carries it through http-equiv; in plain
    // text, or under a name attribute, the page keeps the default of 10800 seconds, three hours. A
    // max-age of 0 stays an expiry of 0 seconds and does not turn into Reload.
    const struct {
        std::u16string page;
        Kind kind;
        long seconds;
    } pages[] = {
        {u"<html>plain</html>", Kind::Expires, 10800},
        {u"<meta http-equiv=\"Cache-Control\" content=\"max-age=600\">", Kind::Expires, 600},
        {u"<meta http-equiv=\"cache-control\" content=\"max-age=0\">", Kind::Expires, 0},
        {u"<meta http-equiv=\"Pragma\" content=\"no-cache\">", Kind::Reload, 0},
        {u"<meta http-equiv=\"cache-control\" content=\"must-revalidate\">", Kind::Reload, 0},
        {u"no-cache outside any tag <b>x</b>", Kind::Expires, 10800},
        {u"<meta pragma> no-cache", Kind::Expires, 10800},
        {u"<meta name=\"max-age\" content=\"5\">", Kind::Expires, 10800},
    };
    for (const auto& p : pages) {
        const CacheInstructions got = ScanCacheInstructions(p.page);
        EXPECT_EQ(got.kind, p.kind);
        if (p.kind == Kind::Expires) EXPECT_EQ(got.seconds, p.seconds);
    }
}

TEST(WebText, UnsafeRemaindersAreRefused) {
    // Two dots are refused only as a whole path step: "a/.." fails, while "..a" and "a.." pass
    // below. A text that still holds a percent escape is refused as well.
    for (const char* bad : {"..", "../x", "a/../b", "a/..", "a\\b", "a|b", "$(HOME)", "a%2e"})
        EXPECT_TRUE(IsUnsafeRemainder(bad)) << bad;
    // The explicit length of 3 keeps the NUL and the "b"; built from the literal alone, the string
    // would end after "a" and test nothing.
    EXPECT_TRUE(IsUnsafeRemainder(std::string("a\0b", 3)));
    for (const char* good : {"", "a.html", "sub/a.html", "..a", "a..", ".hidden", "a/./b"})
        EXPECT_FALSE(IsUnsafeRemainder(good)) << good;
}

TEST(WebText, OutboundLinksGetTheSessionMarker) {
    // Relative links, empty ones and event links get the marker, while links with another scheme
    // or a leading "//" stay untouched. The event scheme is escaped wherever it appears, even in
    // plain text, but the marker goes only into a link's value. A value with no closing quote gets
    // it at the end of the text.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"<a href=\"page.html\">", u"<a href=\"page.html?SESSION:42\">"},
        {u"<form action='event://save'>", u"<form action='event%3A%2F%2Fsave?SESSION:42'>"},
        {u"<a href=page.html >", u"<a href=page.html?SESSION:42 >"},
        {u"<a HREF = \"\">", u"<a HREF = \"?SESSION:42\">"},
        {u"<a href=\"http://other.example/\">", u"<a href=\"http://other.example/\">"},
        {u"<a href=\"mailto:a@b\">", u"<a href=\"mailto:a@b\">"},
        {u"<a href=\"//other.example/x\">", u"<a href=\"//other.example/x\">"},
        {u"<a href=\"event://go/1\">", u"<a href=\"event%3A%2F%2Fgo/1?SESSION:42\">"},
        {u"the word href alone, event://x", u"the word href alone, event%3A%2F%2Fx"},
        {u"<a href=\"unclosed", u"<a href=\"unclosed?SESSION:42"},
        {u"<a href=\"a\"><a href=\"b\">", u"<a href=\"a?SESSION:42\"><a href=\"b?SESSION:42\">"},
    };
    for (const auto& [in, out] : cases) {
        std::u16string text = in;
        ModifyOutbound(text, 42);
        EXPECT_EQ(Utf16ToUtf8(text), Utf16ToUtf8(out));
    }
    std::u16string minimal = u"<a href=\"x\">event://a event://b</a>";
    // The minimal form escapes the event scheme and does nothing else, so the link to x stays
    // without a marker.
    MinimalModifyOutbound(minimal);
    EXPECT_EQ(Utf16ToUtf8(minimal), "<a href=\"x\">event%3A%2F%2Fa event%3A%2F%2Fb</a>");

    // An id of -1 means there was no marker, and 0 means a marker without a number. The cut takes
    // everything from the marker on, "&more" included, and also a slash right before it:
    // "/dir/?SESSION:5" leaves "/dir".
    const struct {
        std::string url;
        std::string cut;
        long long id;
    } markers[] = {
        {"/index.html?SESSION:77&more", "/index.html", 77},
        {"/dir/?SESSION:5", "/dir", 5},
        {"?SESSION:5", "", 5},
        {"/a?SESSION:abc", "/a", 0},
        {"/a", "/a", -1},
        {"/event://go/1?SESSION:9", "/event://go/1", 9},
    };
    for (const auto& m : markers) {
        std::string url = m.url;
        EXPECT_EQ(CutSessionMarker(url), m.id) << m.url;
        EXPECT_EQ(url, m.cut) << m.url;
    }
}

TEST(WebText, LookupUrlTakesPlainEntriesFirstAndKeepsToPathBoundaries) {
    const WebCoreMap recursive{"/a/", "tree", kMapRecursive};
    const WebCoreMap plain{"/a", "dir", kMapPlain};
    const WebCoreMap event{"/do", "event://run", kMapPlain};
    const WebCoreMap windows{"/w", "c:\\web", kMapPlain};
    const WebCoreMap program{"/cgi", "bin", kMapProgram};
    const WebCoreMap root{"/", "rootdir", kMapPlain};
    // Both dir/b.html and tree/b.html exist, so the file check cannot settle which entry serves
    // "/a/b.html"; only the order of entries can. The entry "dir/" lets "/a" itself be found.
    const std::set<std::string> files = {"dir/b.html", "tree/sub/b.html", "tree/b.html", "c:/web/b.html",
                                         "dir/", "rootdir/index.html", "bin/run", "rootdir/x"};
    auto exists = [&](const std::string& path) { return files.count(path) != 0; };
    // The list holds an empty slot, which the lookup has to step over, and the recursive entry
    // stands first on purpose of order: the plain one behind it must still win.
    const std::vector<const WebCoreMap*> slots = {&recursive, nullptr, &plain, &event, &windows, &program, &root};
    const struct {
        std::string url;
        std::string root_url;
        std::string target;
        bool unsafe;
    } cases[] = {
        {"/a/b.html", "/index.html", "dir/b.html", false},       // the plain entry wins over the earlier tree
        {"/a/sub/b.html?x=1", "/index.html", "tree/sub/b.html", false},
        {"/ab.html", "/index.html", "", false},
        {"/a", "/index.html", "dir/", false},
        {"/A/B.html", "/index.html", "", false},                 // prefixes are case-free, files are not
        {"/a/b.html?q", "/index.html", "dir/b.html", false},
        {"/do", "/index.html", "event://run", false},
        {"/do/x/y?z", "/index.html", "event://run/x/y", false},
        {"/dox", "/index.html", "", false},
        {"/w/b.html", "/index.html", "c:/web/b.html", false},
        {"/", "/index.html", "rootdir/index.html", false},
        {"/", "", "", false},                                    // no root replacement: "/" names no file
        {"x", "/index.html", "rootdir/x", false},                // a leading "/" is added
        {"/cgi/run", "/index.html", "bin/run", false},
        {"/a/../etc/passwd", "/index.html", "", true},
        {"/a/$(HOME)", "/index.html", "", true},
        {"/a/b\\c", "/index.html", "", true},
    };
    for (const auto& c : cases) {
        const Lookup found = LookupUrl(c.url, c.root_url, slots, exists);
        EXPECT_EQ(found.target, c.target) << c.url;
        EXPECT_EQ(found.unsafe, c.unsafe) << c.url;
    }
    // The entry is one of the pointers from slots, so comparing addresses shows which mapping was
    // used, something the target text alone does not tell.
    EXPECT_EQ(LookupUrl("/cgi/run", "/", slots, exists).entry, &program);
}

TEST(WebText, BuiltInPagesHaveTheirExactSizes) {
    // The sizes pin the pages to the byte, so any change of wording or line ends shows up here. A
    // code without a built-in page gives an empty text, as 404 does.
    EXPECT_EQ(BuiltInPage(403).size(), 187u);
    EXPECT_EQ(BuiltInPage(412).size(), 270u);
    EXPECT_EQ(BuiltInPage(501).size(), 236u);
    EXPECT_EQ(BuiltInPage(404), "");
    EXPECT_EQ(BuiltInPage(403).find("HTTP/1.0 403 Forbidden\nContent-Type: text/html\n\n<HTML><HEAD>\n"), 0u);
    // Lines end in LF alone; a CR would also change the sizes above.
    EXPECT_EQ(BuiltInPage(403).find('\r'), std::string::npos);
    EXPECT_EQ(LimitPage(431).find("HTTP/1.0 431 Request Header Fields Too Large\n"), 0u);
    EXPECT_EQ(LimitPage(413).find("HTTP/1.0 413 Content Too Large\n"), 0u);
    EXPECT_EQ(LimitPage(400).find("HTTP/1.0 400 Bad Request\n"), 0u);
    EXPECT_EQ(LimitPage(408).find("HTTP/1.0 408 Request Timeout\n"), 0u);
    // The three characters take two, three and four bytes in UTF-8. The last lies beyond U+FFFF
    // and is a surrogate pair in UTF-16, which has to be joined into one character here and split
    // again on the way back.
    EXPECT_EQ(Utf16ToUtf8(u"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"\u00e9\u20ac\U0001F600");
}

TEST(WebText, MessageReferencesTakeTheDigitsAfterTheirAt) {
    // AUTO12 = Name, AUTO13 = Age (whose text holds a reference itself), AUTO7 = Seven;
    // 99 is asked for and unknown, 8 is a catalogue that gives no string.
    const auto lookup = [](long number, std::u16string& text) {
        // False leaves the reference standing in the text, so "@8" stays, while true with an empty
        // text removes it, so "[@99]" becomes "[]".
        switch (number) {
            case 12: text = u"Name"; return true;
            case 13: text = u"Age@12"; return true;
            case 7: text = u"Seven"; return true;
            // Digits too many for the number type are held at this value, which is how the row
            // with twenty nines arrives here.
            case 2147483647: text = u"max"; return true;
            case 8: return false;
            default: text.clear(); return true;
        }
    };
    // The number takes all digits that follow the @ and ends at the first other character, so
    // "a@12b" keeps its b and leading zeros change nothing. An @ without a digit right after it is
    // plain text, hence "@@12" keeps its first one.
    const struct {
        std::u16string text, expected;
    } cases[] = {
        {u"@12 and @7", u"Name and Seven"},
        {u"@12@7", u"NameSeven"},
        {u"@0012", u"Name"},
        {u"@007", u"Seven"},
        {u"a@12b", u"aNameb"},
        {u"@ 12, @x and @", u"@ 12, @x and @"},
        {u"[@99]", u"[]"},
        {u"@13", u"Age@12"},  // inserted text is not searched again
        {u"@8 stays, @12 goes", u"@8 stays, Name goes"},
        {u"@@12", u"@Name"},
        {u"@99999999999999999999", u"max"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16ToUtf8(FilterMessages(c.text, lookup)), Utf16ToUtf8(c.expected)) << Utf16ToUtf8(c.text);
}

TEST(WebText, IncludesAreFoundInEveryWritingAndOthersPassedOver) {
    // The value and the span are found separately. The span ends at the first "-->", even where an
    // unquoted value or one with an open quote runs on past it. An open quote is therefore
    // accepted if the comment has an end, and refused if it has none.
    const struct {
        std::u16string text;
        bool found;
        std::u16string value;
        std::u16string span;  // what the include replaces
    } cases[] = {
        {u"a<!--#exec cgi=\"event://hello/x\"-->b", true, u"event://hello/x", u"<!--#exec cgi=\"event://hello/x\"-->"},
        {u"<!--# EXEC\tCGI = 'event://hello/x' -->", true, u"event://hello/x", u"<!--# EXEC\tCGI = 'event://hello/x' -->"},
        {u"<!--#execcgi=\"/bin/p\"-->", true, u"/bin/p", u"<!--#execcgi=\"/bin/p\"-->"},
        // unquoted: the value runs past the "-->" to the next blank
        {u"<!--#exec cgi=event://hello-->tail more", true, u"event://hello-->tail", u"<!--#exec cgi=event://hello-->"},
        // another word first: passed over, the include after it found
        {u"<!--#include file=x--> <!--#exec cgi='e'-->", true, u"e", u"<!--#exec cgi='e'-->"},
        {u"<!--#exec cmd='x'-->", false, u"", u""},
        {u"<!--#exec cgi='event://x'", false, u"", u""},  // no end: nothing more is processed
        {u"<!-- #exec cgi='x'-->", false, u"", u""},
        {u"<!--#exec cgi='open", false, u"", u""},
        {u"<!--#exec cgi='open-->", true, u"open-->", u"<!--#exec cgi='open-->"},
        {u"no comments", false, u"", u""},
    };
    for (const auto& c : cases) {
        Include found;
        const bool got = FindInclude(c.text, found);
        EXPECT_EQ(got, c.found) << Utf16ToUtf8(c.text);
        // Without an include on both sides there is no value or span to compare, and the mismatch
        // itself has already been reported.
        if (!got || !c.found) continue;
        EXPECT_EQ(Utf16ToUtf8(found.value), Utf16ToUtf8(c.value)) << Utf16ToUtf8(c.text);
        // Start and length count UTF-16 units of the searched text, so cutting them out must give
        // exactly the part to be replaced.
        EXPECT_EQ(Utf16ToUtf8(c.text.substr(found.start, found.length)), Utf16ToUtf8(c.span)) << Utf16ToUtf8(c.text);
    }
    // The head goes up to and including the first blank line, written with LF or CRLF. Output
    // without a blank line has no head and stays whole.
    EXPECT_EQ(Utf16ToUtf8(DropProgramHead(u"Content-type: text/html\n\nbody")), "body");
    EXPECT_EQ(Utf16ToUtf8(DropProgramHead(u"head\r\n\r\nbody")), "body");
    EXPECT_EQ(Utf16ToUtf8(DropProgramHead(u"just text\r\n")), "just text\r\n");
}

TEST(WebText, OnlyPagesWithoutFieldWordsSkipTheFormProperties) {
    // The answer may be a false alarm but never a miss: a false lets the caller skip the form
    // properties, so it has to be certain. Case does not matter, and a broken word such as "inpu
    // t" does not count.
    const struct {
        const char16_t* text;
        bool may;
    } cases[] = {
        {u"<html><p>plain <b>page</b></p></html>", false},
        {u"", false},
        {u"<form><INPUT type=text value=x></form>", true},
        {u"<Select><option>a</option></Select>", true},
        {u"<textarea>t</textarea>", true},
        {u"<a NAME=\"top\">anchor</a>", true},  // any tag's name attribute is erased from the object
        {u"a word: inputs, names", true},       // text alone may be enough: the check never misses
        {u"<inpu t>", false},
        {u"nam", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MayHoldFormFields(c.text), c.may) << Utf16ToUtf8(c.text);
}

TEST(WebText, OnlyPagesWithAFieldTagTakeTheMarkupWritersText) {
    // Unlike the check above, this one wants a real tag: "<" directly before the name, and after
    // it a blank, a line break, "/", ">" or the end of the text. So "<input" counts, while
    // "<inputs>" and the escaped "&lt;input" do not.
    const struct {
        const char16_t* text;
        bool holds;
    } cases[] = {
        {u"<form><INPUT type=text value=x></form>", true},
        {u"<input>", true},
        {u"<input/>", true},
        {u"<Select\nname=a><option>a</option></Select>", true},
        {u"<textarea>t</textarea>", true},
        {u"<a name=\"top\">Host name</a>", false},  // a named anchor is no field
        {u"<p>inputs, a select few, names</p>", false},
        {u"&lt;input type=text&gt;", false},           // escaped text shows a tag, it is none
        {u"<inputs>", false},
        {u"<pre>a\n  b</pre><span></span>", false},
        {u"<input", true},
        {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HoldsFieldTags(c.text), c.holds) << Utf16ToUtf8(c.text);
}
