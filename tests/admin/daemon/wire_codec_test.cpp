/*
 * Checks the two lowest layers of the daemon's protocol on plain byte vectors, without a socket or
 * a running daemon. The codec tests encode fields, compare the exact bytes and decode them again,
 * including input that arrives in pieces or exceeds the string limit. The request head tests first
 * look for where a head ends and then split its first line into method and URI. Most cases sit in
 * tables, and SCOPED_TRACE names the failing row.
 */
#include "admin/daemon/protocol/wire_codec.h"

#include <gtest/gtest.h>

#include "admin/daemon/protocol/request_head.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DrunamdWireCodec, EncodesEachFieldBigEndian) {
    Bytes out;
    const std::u16string ab = u"ab";
    AppendString(out, std::span(reinterpret_cast<const std::uint16_t*>(ab.data()), ab.size()));
    EXPECT_EQ(out, (Bytes{0x00, 0x61, 0x00, 0x62, 0x00, 0x00}));
    out.clear();
    // An empty string still takes two bytes, its zero terminator.
    AppendString(out, {});
    EXPECT_EQ(out, (Bytes{0x00, 0x00}));
    out.clear();
    // 258 is 0x0102, so the most significant bytes come first as 00 00 01 02.
    AppendU32(out, 258);
    AppendU16(out, 0x1234);
    AppendU8(out, 0xFE);
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x01, 0x02, 0x12, 0x34, 0xFE}));
    EXPECT_EQ(DecodeU32(Bytes{0x00, 0x00, 0x01, 0x02}).value, 258u);
    EXPECT_EQ(DecodeU32(Bytes{0x00, 0x00, 0x01}).status, FieldStatus::NeedMore);
}

TEST(DrunamdWireCodec, StringsRoundTripAndStopWhereTheyEnd) {
    const struct {
        const char* name;
        // Units pass through unchanged: 0xFFFF is ordinary text, and a surrogate pair stays two
        // units.
        std::u16string text;
    } cases[] = {{"empty", u""}, {"ascii", u"alice"}, {"beyond latin-1", u"\u00e9\u4e2d\uffff"}, {"surrogates", u"\xd83d\xde00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes encoded;
        AppendString(encoded, std::span(reinterpret_cast<const std::uint16_t*>(c.text.data()), c.text.size()));
        encoded.push_back(0x99);  // the next field, left unread
        StringProgress progress;
        ASSERT_EQ(DecodeString(encoded, progress), FieldStatus::Complete);
        EXPECT_EQ(std::u16string(progress.units.begin(), progress.units.end()), c.text);
        // The terminator counts as consumed, the extra byte does not: "alice" takes 12 bytes of
        // the 13 given.
        EXPECT_EQ(progress.consumed, encoded.size() - 1);
    }
}

TEST(DrunamdWireCodec, StringArrivingByteByByteResumesWhereItStopped) {
    const Bytes encoded = {0x00, 0x68, 0x00, 0x69, 0x00, 0x00};
    StringProgress progress;
    // Each call gets the whole prefix again, not just the new byte, and the same progress object.
    // Odd lengths cut a unit in half: three bytes hold 'h' and the first half of 'i'.
    for (std::size_t have = 0; have < encoded.size(); ++have)
        ASSERT_EQ(DecodeString(std::span(encoded).first(have), progress), FieldStatus::NeedMore) << have;
    ASSERT_EQ(DecodeString(encoded, progress), FieldStatus::Complete);
    EXPECT_EQ(progress.units, (std::vector<std::uint16_t>{'h', 'i'}));
}

// A string of the limit plus three units completes at the limit, before its terminator is reached.
// Decoding from the consumed offset with fresh progress then yields the remaining three units.
TEST(DrunamdWireCodec, LongStringStopsAtTheLimitAndLeavesTheRest) {
    Bytes encoded;
    for (std::size_t unit = 0; unit < kMaximumStringUnits + 3; ++unit) AppendU16(encoded, 'x');
    AppendU16(encoded, 0);
    StringProgress progress;
    ASSERT_EQ(DecodeString(encoded, progress), FieldStatus::Complete);
    EXPECT_EQ(progress.units.size(), kMaximumStringUnits);
    EXPECT_EQ(progress.consumed, 2 * kMaximumStringUnits);
    StringProgress rest;
    ASSERT_EQ(DecodeString(std::span(encoded).subspan(progress.consumed), rest), FieldStatus::Complete);
    EXPECT_EQ(rest.units.size(), 3u);
}

TEST(DrunamdRequestHead, FindsTheEndOfTheHeadWithinTheLimit) {
    // Leaves room for exactly the four bytes of the closing blank line, so one more character
    // pushes the end past the limit.
    const std::string filler(kMaximumHeadBytes - 4, 'a');
    const struct {
        const char* name;
        std::string received;
        HeadStatus status;
        // Counts the head with its blank line but not the body: 18 bytes of request line and 21 of
        // header make 39.
        std::size_t length;
    } cases[] = {
        {"request line only", "GET /x HTTP/1.0\r\n\r\n", HeadStatus::Complete, 19},
        {"with a header line and a body", "POST /x HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody", HeadStatus::Complete, 39},
        {"not ended yet", "GET /x HTTP/1.0\r\n", HeadStatus::NeedMore, 0},
        {"nothing yet", "", HeadStatus::NeedMore, 0},
        {"bare line feeds do not end it", "GET /x\n\n", HeadStatus::NeedMore, 0},
        {"ending exactly at the limit", filler + "\r\n\r\n", HeadStatus::Complete, kMaximumHeadBytes},
        {"ending one byte past the limit", filler + "a\r\n\r\n", HeadStatus::TooLong, 0},
        {"the limit without an end", std::string(kMaximumHeadBytes, 'a'), HeadStatus::TooLong, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeadScan scan = ScanRequestHead(BytesOf(c.received));
        EXPECT_EQ(scan.status, c.status);
        // The zero lengths in the other rows are only fillers and are not compared.
        if (c.status == HeadStatus::Complete) {
            EXPECT_EQ(scan.length, c.length);
        }
    }
}

// The URI is what stands between the first two spaces of the first line. With no second space
// there, or with two spaces in a row, it is empty, and spaces in later header lines do not count.
// Nothing is decoded, so "%20" and the query stay as sent, and methods are case-sensitive: "get"
// becomes METHOD_OTHER.
TEST(DrunamdRequestHead, TakesMethodAndUriFromTheFirstLineOnly) {
    const struct {
        const char* head;
        const char* method;
        const char* uri;
        MethodType type;
    } cases[] = {
        {"GET /admindaemonV10/ping HTTP/1.1\r\n\r\n", "GET", "/admindaemonV10/ping", METHOD_GET},
        {"POST /a%20b?x HTTP/1.0\r\nHost: h x y\r\n\r\n", "POST", "/a%20b?x", METHOD_POST},
        {"GET /admindaemonV10/ping\r\n\r\n", "GET", "", METHOD_GET},
        {"GET\r\nX: a b c\r\n\r\n", "GET", "", METHOD_GET},
        {"POST  /x HTTP/1.0\r\n\r\n", "POST", "", METHOD_POST},
        {"get /x HTTP/1.0\r\n\r\n", "get", "/x", METHOD_OTHER},
        {"OPTIONS * HTTP/1.0\r\n\r\n", "OPTIONS", "*", METHOD_OPTIONS},
        {"CONNECT h:1 HTTP/1.0\r\n\r\n", "CONNECT", "h:1", METHOD_CONNECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const RequestLine line = ParseRequestLine(BytesOf(c.head));
        EXPECT_EQ(line.method, c.method);
        EXPECT_EQ(line.uri, c.uri);
        EXPECT_EQ(line.type, c.type);
    }
    const struct {
        const char* method;
        MethodType type;
    } types[] = {{"OPTIONS", METHOD_OPTIONS}, {"GET", METHOD_GET},       {"HEAD", METHOD_HEAD},
                 {"POST", METHOD_POST},       {"PUT", METHOD_PUT},       {"DELETE", METHOD_DELETE},
                 {"TRACE", METHOD_TRACE},     {"CONNECT", METHOD_CONNECT}, {"PATCH", METHOD_OTHER},
                 {"", METHOD_OTHER}};
    for (const auto& t : types) EXPECT_EQ(MethodTypeOf(t.method), t.type) << t.method;
}

}  // namespace
