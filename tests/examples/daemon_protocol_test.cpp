// The administration application's side of the daemon protocol as pure
// functions: the request bytes of each method, the answers it decodes and the
// ones it refuses, and the escaped lines through which the application hands
// requests to daemon-call and reads the answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "call_lines.h"
#include "daemon_protocol.h"

namespace {

// Checks the protocol functions byte by byte, with no daemon or network. Small helpers build the
// expected wire form: Field for strings, U32 for numbers and Ok for the head of a successful
// answer. The tables then compare EncodeDaemonRequest with those bytes and feed them to
// DecodeDaemonAnswer, both with whole answers and with damaged ones. The last tests cover the
// tab-separated lines and the UTF-8 and UTF-16 conversions, mostly with a way there and back.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
// UTF-16 big-endian units of ASCII text, then the 0 unit.
std::string Field(const std::string& ascii) {
    std::string out;
    // The high byte comes first and is 0 for ASCII, so Field("ab") is 00 61 00 62 00 00. Text
    // beyond ASCII would come out wrong here.
    for (char c : ascii) out += std::string(1, '\0') + c;
    return out + std::string(2, '\0');
}
// Most significant byte first: 258 becomes 00 00 01 02.
std::string U32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}
std::string Ok(const std::string& body) { return "HTTP/1.1 200 daemon-response-msg\r\n\r\n" + body; }

TEST(DaemonProtocol, EncodesEachMethodsRequest) {
    // The execproc rows show its layout: token, one byte, program, then a count and that many
    // strings. "a b" stays one argument because arguments are counted, not split at spaces, and
    // without arguments the count 0 is still sent.
    const struct {
        const char* name;
        std::string method;
        std::vector<std::string> fields;
        std::string bytes;
    } cases[] = {
        {"ping is a GET without a body", "ping", {}, "GET /admindaemonV10/ping HTTP/1.0\r\n\r\n"},
        {"auth sends two strings", "auth", {"ab", "pw"},
         "POST /admindaemonV10/auth HTTP/1.0\r\n\r\n" + Field("ab") + Field("pw")},
        {"killproc sends a u32", "killproc", {"T", "258"},
         "POST /admindaemonV10/killproc HTTP/1.0\r\n\r\n" + Field("T") + U32(258)},
        {"execproc counts its arguments", "execproc", {"T", "1", "/bin/x", "a b", "c"},
         "POST /admindaemonV10/execproc HTTP/1.0\r\n\r\n" + Field("T") + std::string(1, '\1') + Field("/bin/x") + U32(2) +
             Field("a b") + Field("c")},
        {"execproc without arguments", "execproc", {"T", "0", "k"},
         "POST /admindaemonV10/execproc HTTP/1.0\r\n\r\n" + Field("T") + std::string(1, '\0') + Field("k") + U32(0)},
        {"an empty string is its 0 unit", "enumdir", {"T", ""}, "POST /admindaemonV10/enumdir HTTP/1.0\r\n\r\n" + Field("T") + Field("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedRequest request = EncodeDaemonRequest(c.method, c.fields);
        ASSERT_TRUE(request.ok) << request.complaint;
        EXPECT_EQ(std::string(request.bytes.begin(), request.bytes.end()), c.bytes);
    }
    // UTF-8 travels as UTF-16, a character beyond the first plane as a surrogate pair
    const EncodedRequest utf = EncodeDaemonRequest("enumdir", {"T", "\xc3\xbc\xf0\x9f\x98\x80"});
    ASSERT_TRUE(utf.ok);
    // The last 8 bytes are ü as 00FC, the character U+1F600 as the pair D83D DE00, and the closing
    // 0 unit. The length is given because the literal itself contains zero bytes.
    EXPECT_EQ(std::string(utf.bytes.end() - 8, utf.bytes.end()), std::string("\x00\xfc\xd8\x3d\xde\x00\x00\x00", 8));
}

TEST(DaemonProtocol, RefusesRequestsItCannotSendAsTheyWere) {
    // Several rows sit right at a limit: 256 is one more than a u8 holds, and "12a" begins like a
    // number but does not end as one.
    const struct {
        const char* name;
        std::string method;
        std::vector<std::string> fields;
        const char* complaint;
    } cases[] = {
        {"unknown method", "format", {}, "no method"},
        {"too few fields", "auth", {"alice"}, "takes 2 fields"},
        {"too many fields", "keepalive", {"T", "x"}, "takes 1 fields"},
        {"a number that is none", "killproc", {"T", "12a"}, "not a number"},
        {"a u8 out of range", "execproc", {"T", "256", "x"}, "not a number"},
        {"bytes that are not UTF-8", "enumdir", {"T", "caf\xe9"}, "not UTF-8"},
        {"longer than the daemon reads", "auth", {std::string(16384, 'a'), "pw"}, "longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedRequest request = EncodeDaemonRequest(c.method, c.fields);
        EXPECT_FALSE(request.ok);
        EXPECT_NE(request.complaint.find(c.complaint), std::string::npos) << request.complaint;
    }
    // A zero inside a string would look like its closing 0 unit and cut "al\0ice" down to "al", so
    // it must be refused. The length 6 keeps the bytes after the zero in the test value.
    std::vector<std::string> zero = {std::string("al\0ice", 6), "pw"};
    const EncodedRequest with_zero = EncodeDaemonRequest("auth", zero);
    EXPECT_FALSE(with_zero.ok);
    EXPECT_NE(with_zero.complaint.find("zero"), std::string::npos);
}

TEST(DaemonProtocol, DecodesTheAnswersFields) {
    const std::string token(40, 'A');
    // Counts and length prefixes guide the decoding but are not returned: two enumproc records
    // come out as six fields in a row. In the file row the size is sent low word first, 5 + 1 *
    // 4294967296 = 4294967301, and the bytes 9 8 7 6 are returned as 6 7 8 9 after year and month.
    const struct {
        const char* name;
        std::string method;
        std::string bytes;
        std::vector<std::string> fields;
    } cases[] = {
        {"ping", "ping", Ok(""), {}},
        {"auth's token", "auth", Ok(U32(40) + Field(token)), {token}},
        {"whichos", "whichos", Ok(std::string(1, '\3') + U32(0) + U32(0) + U32(2) + U32(4) + Field("Linux")),
         {"3", "0", "0", "2", "4", "Linux"}},
        {"enumproc", "enumproc", Ok(U32(2) + U32(1) + std::string(1, '\0') + Field("init") + U32(9) + std::string(1, '\1') +
                                    Field("z")),
         {"1", "0", "init", "9", "1", "z"}},
        {"enumdir", "enumdir", Ok(U32(1) + std::string(1, '\0') + Field(".")), {"0", "."}},
        {"getfileinfo of a folder", "getfileinfo", Ok(std::string(1, '\0')), {"0"}},
        {"getfileinfo of a file of more than 4 GiB", "getfileinfo",
         Ok(std::string(1, '\1') + U32(5) + U32(1) + std::string("\x09\x08\x07\x06\x00", 5) + U32(2001) +
            std::string(1, '\1') + std::string("\x00\x05", 2)),
         {"1", "4294967301", "2001", "1", "6", "7", "8", "9"}},
        {"getexpiry", "getexpiry", Ok(U32(300)), {"300"}},
        {"a status other than 200 carries no fields", "enumdir", "HTTP/1.1 403 daemon-response-msg\r\n\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedAnswer answer = DecodeDaemonAnswer(c.method, Bytes(c.bytes));
        // Complete speaks of the form of the answer, not of success: the 403 row is complete too,
        // and its code is found in http_status.
        ASSERT_EQ(answer.status, AnswerStatus::Complete) << answer.complaint;
        EXPECT_EQ(answer.fields, c.fields);
    }
    EXPECT_EQ(DecodeDaemonAnswer("enumdir", Bytes("HTTP/1.1 403 daemon-response-msg\r\n\r\n")).http_status, 403);
}

TEST(DaemonProtocol, TakesNoBrokenAnswerForOne) {
    // Each row breaks one rule. A count of 100000 with 4 bytes behind it must not be taken at its
    // word, bytes left over are as wrong as bytes lacking, and a token announced as 41 units but
    // holding 40 is refused.
    const struct {
        const char* name;
        std::string method;
        std::string bytes;
    } cases[] = {
        {"nothing at all", "ping", ""},
        {"no end of the head", "ping", "HTTP/1.1 200 daemon-response-msg\r\n"},
        {"no status", "ping", "HTTP/1.1 abc daemon-response-msg\r\n\r\n"},
        {"a field cut short", "getexpiry", Ok(std::string("\0\0\1", 3))},
        {"a string without its end", "enumdir", Ok(U32(1) + std::string(1, '\0') + std::string("\0a", 2))},
        {"more records than bytes", "enumproc", Ok(U32(100000) + U32(1))},
        {"bytes after the fields", "getexpiry", Ok(U32(300) + "x")},
        {"a token of another length", "auth", Ok(U32(41) + Field(std::string(40, 'A')))},
        {"a kind that is no kind", "getfileinfo", Ok(std::string(1, '\2'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedAnswer answer = DecodeDaemonAnswer(c.method, Bytes(c.bytes));
        EXPECT_EQ(answer.status, AnswerStatus::Malformed);
        // Fields read before the fault are not handed out, so a caller cannot mistake part of an
        // answer for the whole.
        EXPECT_TRUE(answer.fields.empty());
        EXPECT_FALSE(answer.complaint.empty());
    }
}

TEST(CallLines, EscapesFieldsSoAnyBytesTravelInOneLine) {
    // The third field is 9 bytes long, given explicitly because of the zero in it. It includes the
    // separators themselves, tab and line end, and the percent sign that begins an escape.
    const std::vector<std::string> fields = {"auth", "al ice", std::string("p%w\t\n\r\0\x7f\xe9", 9), ""};
    const std::string line = JoinCallLine(fields);
    // A space stays as it is, and the empty last field shows as the tab at the end, which
    // splitting must turn back into a field.
    EXPECT_EQ(line, "auth\tal ice\tp%25w%09%0A%0D%00%7F%E9\t");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = SplitCallLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fields);
    // An escape needs two hex digits after the percent sign; with fewer, or with other characters,
    // the line as a whole is refused.
    for (const char* broken : {"a%", "a%4", "a%zz", "%G0"}) EXPECT_FALSE(SplitCallLine(broken)) << broken;
    // Splitting also accepts escapes for characters that joining would leave plain.
    EXPECT_EQ(*SplitCallLine("%41%62"), std::vector<std::string>{"Ab"});
}

TEST(CallLines, TakesOnlyUtf8ForText) {
    // In order: a lead byte alone, a slash in an overlong two-byte and three-byte form, the
    // surrogate D800, a value above U+10FFFF, and a form cut short.
    for (const char* bad : {"\xe9", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3"})
        EXPECT_FALSE(Utf8ToUnits(bad)) << bad;
    EXPECT_EQ(*Utf8ToUnits("a\xc3\xbc\xe2\x82\xac"), u"a\u00fc\u20ac");
    EXPECT_EQ(UnitsToUtf8(u"\u00fc\U0001F600"), "\xc3\xbc\xf0\x9f\x98\x80");
    // A surrogate without its partner has no UTF-8 form, so it becomes the replacement character
    // U+FFFD, EF BF BD; this direction replaces where the other refuses.
    EXPECT_EQ(UnitsToUtf8(std::u16string(1, u'\xd800')), "\xef\xbf\xbd");
}

}  // namespace
