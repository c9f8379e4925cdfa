// URL parsing: scanning, merging with a base (RFC 3986 section 5.4 with the
// library's rules), simplification, relative forms, escaping and cleaners.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/url/url.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// Runs tables of URLs through scanning, merging, simplifying, relative forms, escaping and
// cleaning, and compares the exact text. text_or_null lets the scan test tell an absent part from
// an empty one and gives null pointers a printable form. Functions that take mutable text get a
// fresh std::string for each row, and those that need a thread record get one that outlives the
// comparisons.
std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

// absolute is stored without its leading slash, and relative holds a path that had none. A single
// letter before the colon is not a scheme, so c:/dir stays a relative path. The fragment ends at a
// second #, so a#b#c gives b; x# gives an empty fragment, whereas a text without # gives null.
TEST(UrlScan, PartsOfTheText) {
    const struct {
        const char *url;
        const char *scheme, *host, *absolute, *relative, *fragment;
    } cases[] = {
        {"http://h:80/a/b?x#f", "http", "h:80", "a/b?x", nullptr, "f"},
        {"URL:ftp://h/x", "ftp", "h", "x", nullptr, nullptr},
        {"url:http://h", "http", "h", nullptr, nullptr, nullptr},
        {"c:/dir", nullptr, nullptr, nullptr, "c:/dir", nullptr},
        {"a#b#c", nullptr, nullptr, nullptr, "a", "b"},
        {"/abs/path", nullptr, nullptr, "abs/path", nullptr, nullptr},
        {"//host", nullptr, "host", nullptr, nullptr, nullptr},
        {"mailto:someone", "mailto", nullptr, nullptr, "someone", nullptr},
        {"x#", nullptr, nullptr, nullptr, "x", ""},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"#only", nullptr, nullptr, nullptr, nullptr, "only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        std::string buffer = c.url;
        HTURLParts parts;
        HTParse_scan(buffer.data(), &parts, static_cast<int>(buffer.size()));
        EXPECT_EQ(text_or_null(parts.scheme), text_or_null(c.scheme));
        EXPECT_EQ(text_or_null(parts.host), text_or_null(c.host));
        EXPECT_EQ(text_or_null(parts.absolute), text_or_null(c.absolute));
        EXPECT_EQ(text_or_null(parts.relative), text_or_null(c.relative));
        EXPECT_EQ(text_or_null(parts.fragment), text_or_null(c.fragment));
    }
}

// One call of HTParse: flags choose the parts that appear in the result, and want is the exact
// text expected.
struct Merge {
    const char *reference, *base;
    int flags;
    const char *want;
};

// Each result is compared before the next call, and one record serves the whole table. The trace
// names the pair, since all rows share one assertion line.
void check_merges(const std::vector<Merge> &cases) {
    ThreadRecord thread;
    for (const Merge &c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " against " + c.base);
        EXPECT_STREQ(HTParse(c.reference, c.base, c.flags, thread.get()), c.want);
    }
}

// PARSE_ANCHOR is left out, so these rows are about scheme, host and path.
constexpr int kNoAnchor = PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION;

// A scheme's default port is dropped: 80 for http, 70 for gopher, 21 for file; gopher keeps 80. A
// full https reference keeps :443, but merging x with an https base drops it. User names and a
// trailing dot on the host survive. A reference with the base's host and no fragment takes over
// the base's fragment, and //H/x does not, so that host comparison minds case.
TEST(UrlMerge, PartSelectionAndPorts) {
    check_merges({
        {"x/y", "http://h/a/b?q", PARSE_ALL, "http://h/a/x/y"},
        {"../z", "http://h/a/b/c", PARSE_ALL, "http://h/a/z"},
        {"http://h:80/p", "", kNoAnchor, "http://h/p"},
        {"http://h:8080/p", "", kNoAnchor, "http://h:8080/p"},
        {"file://h:21/p", "", kNoAnchor, "file://h/p"},
        {"gopher://h:70/1x", "", kNoAnchor, "gopher://h/1x"},
        {"gopher://h:80/1x", "", kNoAnchor, "gopher://h:80/1x"},
        {"https://h:443/x", "", kNoAnchor, "https://h:443/x"},
        {"x", "https://h:443/a/b", kNoAnchor, "https://h/a/x"},
        {"http://u:pw@h:80/p", "", kNoAnchor, "http://u:pw@h/p"},
        {"http://h./p", "", kNoAnchor, "http://h./p"},
        {"http://h.:80/p", "", kNoAnchor, "http://h./p"},
        {"http://h/p#f", "", PARSE_HOST, "h"},
        {"http://h/p#f", "", PARSE_HOST | PARSE_PUNCTUATION, "//h"},
        {"http://h/p#f", "", PARSE_PATH | PARSE_PUNCTUATION, "/p"},
        {"http://h/p#f", "", PARSE_ANCHOR, "f"},
        {"http://h/p#f", "", PARSE_ACCESS, "http"},
        {"http://h", "", PARSE_ALL, "http://h/"},
        {"http://h", "", PARSE_ALL | PARSE_NO_DEFAULT_PATH, "http://h"},
        {"HTTP://h/p", "http://h/q", PARSE_ALL, "HTTP://h/p"},
        {"//h/x", "http://h/a#f", PARSE_ALL, "http://h/x#f"},
        {"//H/x", "http://h/a#f", PARSE_ALL, "http://H/x"},
        {"mailto:x", "http://h/a", PARSE_ALL, "mailto:x"},
        {"x", "mailto:", PARSE_ALL, "mailto:x"},
    });
}

// Covers bases that have no path, end in a slash or carry a port. For ../../../x against /a/b the
// directory is /a/: the first .. removes a, and the other two have nothing left to remove and
// stay, giving /../../x.
TEST(UrlMerge, MendedMerges) {
    check_merges({
        {"c", "http://h/a/b/", PARSE_ALL, "http://h/a/b/c"},
        {"x", "http://h", PARSE_ALL, "http://h/x"},
        {"../x", "http://h", PARSE_ALL, "http://h/../x"},
        {"../../../x", "http://h:8080/a/b", PARSE_ALL, "http://h:8080/../../x"},
        {"../../", "http://a/b/c/d;p?q", PARSE_ALL, "http://a/"},
        {"../x", "ftp://h:2121/a/b/c", PARSE_ALL, "ftp://h:2121/a/x"},
    });
}

// RFC 3986 section 5.4 against the library's rules; comments name the rule
// wherever the RFC's answer differs.
TEST(UrlMerge, Rfc3986Examples) {
    // References replace the last segment, d;p?q, so they are resolved from /b/c/. With
    // ../../../g, two steps remove c and b, and the third stays in the result.
    const char *base = "http://a/b/c/d;p?q";
    // The query counts as part of its segment: in g?y/../x the .. removes g?y as a whole and
    // leaves x. After a # the dots are plain text.
    check_merges({
        {"g:h", base, PARSE_ALL, "http://a/b/c/g:h"},  // a scheme needs two characters
        {"g", base, PARSE_ALL, "http://a/b/c/g"},
        {"./g", base, PARSE_ALL, "http://a/b/c/g"},
        {"g/", base, PARSE_ALL, "http://a/b/c/g/"},
        {"/g", base, PARSE_ALL, "http://a/g"},
        {"//g", base, PARSE_ALL, "http://g/"},  // an empty path becomes "/"
        {"?y", base, PARSE_ALL, "http://a/b/c/?y"},  // "?y" replaces the last segment
        {"g?y", base, PARSE_ALL, "http://a/b/c/g?y"},
        {"#s", base, PARSE_ALL, "http://a/b/c/d;p?q#s"},
        {"g#s", base, PARSE_ALL, "http://a/b/c/g#s"},
        {"g?y#s", base, PARSE_ALL, "http://a/b/c/g?y#s"},
        {";x", base, PARSE_ALL, "http://a/b/c/;x"},
        {"g;x", base, PARSE_ALL, "http://a/b/c/g;x"},
        {"g;x?y#s", base, PARSE_ALL, "http://a/b/c/g;x?y#s"},
        {"", base, PARSE_ALL, "http://a/b/c/d;p?q"},
        {".", base, PARSE_ALL, "http://a/b/c"},  // no "/" after a final "."
        {"./", base, PARSE_ALL, "http://a/b/c/"},
        {"..", base, PARSE_ALL, "http://a/b"},  // no "/" after a final ".."
        {"../", base, PARSE_ALL, "http://a/b/"},
        {"../g", base, PARSE_ALL, "http://a/b/g"},
        {"../..", base, PARSE_ALL, "http://a/"},
        {"../../", base, PARSE_ALL, "http://a/"},
        {"../../g", base, PARSE_ALL, "http://a/g"},
        {"../../../g", base, PARSE_ALL, "http://a/../g"},  // ".." above the root stays
        {"../../../../g", base, PARSE_ALL, "http://a/../../g"},
        {"/./g", base, PARSE_ALL, "http://a/./g"},  // dots only resolved when merging
        {"/../g", base, PARSE_ALL, "http://a/../g"},
        {"g.", base, PARSE_ALL, "http://a/b/c/g."},
        {".g", base, PARSE_ALL, "http://a/b/c/.g"},
        {"g..", base, PARSE_ALL, "http://a/b/c/g.."},
        {"..g", base, PARSE_ALL, "http://a/b/c/..g"},
        {"./../g", base, PARSE_ALL, "http://a/b/g"},
        {"./g/.", base, PARSE_ALL, "http://a/b/c/g"},
        {"g/./h", base, PARSE_ALL, "http://a/b/c/g/h"},
        {"g/../h", base, PARSE_ALL, "http://a/b/c/h"},
        {"g;x=1/./y", base, PARSE_ALL, "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", base, PARSE_ALL, "http://a/b/c/y"},
        {"g?y/./x", base, PARSE_ALL, "http://a/b/c/g?y/x"},  // dots resolved across the query
        {"g?y/../x", base, PARSE_ALL, "http://a/b/c/x"},
        {"g#s/./x", base, PARSE_ALL, "http://a/b/c/g#s/./x"},
        {"g#s/../x", base, PARSE_ALL, "http://a/b/c/g#s/../x"},
        {"http:g", base, PARSE_ALL, "http://a/b/c/g"},
    });
}

// Default ports go for http, https and gopher, but ftp keeps :21. In /a/b/../../../c two steps
// remove b and a, and the third remains as /../c. Backslashes turn into slashes, a leading ./ is
// kept, and a/.. is left as it stands.
TEST(UrlSimplify, InPlace) {
    ThreadRecord thread;
    const struct {
        const char *text, *want;
    } cases[] = {
        {"http://h:80/a/./b/../c", "http://h/a/c"},
        {"https://h:443/x", "https://h/x"},
        {"ftp://h:21/x", "ftp://h:21/x"},
        {"gopher://h:70/1/../x", "gopher://h/x"},
        {"/a/b/../../../c", "/../c"},
        {"a/..", "a/.."},
        {"a/./b/", "a/b/"},
        {"a/b/../c", "a/c"},
        {"./a/../b", "./b"},
        {"plain", "plain"},
        {"a\\b\\..\\c", "a/c"},
        {"file://host/a/../b", "file://host/b"},
        {"http://h:8080/a/../b", "http://h:8080/b"},
        {"http://h", "http://h"},
    };
    for (const auto &c : cases) {
        // A fresh copy for each row, because HTSimplify edits the text it is given.
        std::string buffer = c.text;
        EXPECT_STREQ(HTSimplify(buffer.data(), thread.get()), c.want) << c.text;
    }
}

// The shared directories are cut and one ../ is added for each directory left in the base: /a/b/c
// against /a/d/e shares /a/ and leaves d, hence ../b/c. A slash in the base's fragment does not
// count as a directory. A different host gives a // form, and a different scheme gives the full
// URL.
TEST(UrlRelative, ExpressedAgainstABase) {
    ThreadRecord thread;
    const struct {
        const char *url, *base, *want;
    } cases[] = {
        {"http://h/a/b/c", "http://h/a/d/e", "../b/c"},
        {"http://h/a/x", "http://h/a/y", "x"},
        {"http://h/a/x", "http://h/a/y#f/g", "x"},
        {"http://h2/x", "http://h1/y", "//h2/x"},
        {"ftp://h/x", "http://h/x", "ftp://h/x"},
    };
    for (const auto &c : cases) EXPECT_STREQ(HTRelative(c.url, c.base, thread.get()), c.want) << c.url;
}

TEST(UrlEscape, ClassesAndRoundTrip) {
    ThreadRecord thread;
    // The mask names the characters to leave alone: URL_XALPHAS escapes / and +, while URL_PATH
    // keeps them.
    EXPECT_STREQ(HTEscape("a/b+c", URL_XALPHAS, thread.get()), "a%2Fb%2Bc");
    EXPECT_STREQ(HTEscape("a/b+c", URL_PATH, thread.get()), "a/b+c");
    // Bytes outside printable ASCII are escaped one at a time, so a two-byte UTF-8 character
    // becomes two escapes.
    EXPECT_STREQ(HTEscape("a b\x7F\xC3\xA9", URL_PATH, thread.get()), "a%20b%7F%C3%A9");
    // With an empty mask even mild punctuation such as - and . is escaped.
    EXPECT_STREQ(HTEscape("*-.@_", 0, thread.get()), "%2A%2D%2E%40%5F");
    // Hex digits may be in either case. An incomplete or invalid escape stays as written, so 100%
    // and %4g come back unchanged.
    const struct {
        const char *text, *want;
    } cases[] = {
        {"a%20b%2fc", "a b/c"}, {"100%", "100%"}, {"%zz%4", "%zz%4"}, {"%4g", "%4g"}, {"none", "none"},
    };
    for (const auto &c : cases) {
        std::string buffer = c.text;
        EXPECT_STREQ(HTUnEscape(buffer.data()), c.want) << c.text;
    }
    EXPECT_STREQ(HTUnEscape(nullptr), "");
    const std::string original = "path/with spaces/and+plus?&=";
    char *escaped = HTEscape(original.c_str(), URL_XALPHAS, thread.get());
    // Comparing with a std::string compares the text, not the pointers.
    EXPECT_EQ(HTUnEscape(escaped), original);
}

TEST(UrlCleaners, TelnetStripAndPort) {
    std::string line = "telnet://h/x\ny";
    // The text is cut at the newline and 1 reports the change, so y cannot travel on as a second
    // line. A tab, tested next, is accepted and gives 0.
    EXPECT_EQ(HTCleanTelnetString(line.data()), 1);
    EXPECT_STREQ(line.c_str(), "telnet://h/x");
    std::string clean = "tab\tok";
    EXPECT_EQ(HTCleanTelnetString(clean.data()), 0);
    std::string padded = " \t text \r\n";
    // The return value is what counts, since the stripped text need not begin where the buffer
    // does.
    EXPECT_STREQ(HTStrip(padded.data()), "text");
    EXPECT_EQ(HTStrip(nullptr), nullptr);
    // An explicit port wins; otherwise the scheme decides, and text without a scheme gets 80. In
    // h:99 the part before the colon is a host, not a scheme.
    const struct {
        const char *url, *port;
    } ports[] = {{"http://h:8080/x", "8080"}, {"https://h/x", "443"}, {"h/x", "80"},   {"ftp://h/x", "21"},
                 {"gopher://h", "70"},         {"h:99", "99"}};
    for (const auto &p : ports) {
        std::string buffer = p.url;
        EXPECT_STREQ(HTParse_getPort(buffer.data()), p.port) << p.url;
    }
}

}  // namespace
