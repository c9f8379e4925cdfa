/*
 * Checks the BER codec in both directions: BerWriter turns a Value into tag, length and content
 * bytes, and BerReader turns them back. Most encoding cases make the round trip, and the later
 * tests cover long lengths, refusals by the writer and malformed input to the reader. Failures are
 * reported as status codes, which the tests compare exactly.
 */
#include <gtest/gtest.h>

#include "snmp/dorrik/ber.h"

namespace snmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Uses EXPECT because gtest's ASSERT macros need a void function, so after a failure the caller
// still gets whatever bytes were written.
Bytes encode(const Value& value) {
    BerWriter out;
    EXPECT_EQ(out.value(value), kCodecOk);
    return {out.bytes().begin(), out.bytes().end()};
}

TEST(BerCodec, EncodesValuesInTheirShortestForm) {
    // Integers are two's complement, so 128 needs a leading 0x00: 0x80 alone would read as -128.
    // The same rule gives the largest counter five content bytes. An OID's first two arcs merge as
    // 40 * first + second, so 1.3 becomes 0x2b and 2.100 becomes 180. Larger numbers split into
    // 7-bit groups with the high bit set on all but the last: 180 is 1 * 128 + 52, giving 0x81
    // 0x34.
    const struct { const char* name; Value value; Bytes want; } cases[] = {
        {"integer 0", Value::integer(0), {0x02, 0x01, 0x00}},
        {"integer 127", Value::integer(127), {0x02, 0x01, 0x7f}},
        {"integer 128", Value::integer(128), {0x02, 0x02, 0x00, 0x80}},
        {"integer -1", Value::integer(-1), {0x02, 0x01, 0xff}},
        {"integer -129", Value::integer(-129), {0x02, 0x02, 0xff, 0x7f}},
        {"integer min", Value::integer(INT32_MIN), {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
        {"counter max", Value::unsigned32(kTagCounter, 0xffffffffu), {0x41, 0x05, 0x00, 0xff, 0xff, 0xff, 0xff}},
        {"gauge 0", Value::unsigned32(kTagGauge, 0), {0x42, 0x01, 0x00}},
        {"timeticks 200", Value::unsigned32(kTagTimeTicks, 200), {0x43, 0x02, 0x00, 0xc8}},
        {"ip address", Value::ip_address(10, 0, 0, 1), {0x40, 0x04, 10, 0, 0, 1}},
        {"octets", Value::octets("ab"), {0x04, 0x02, 'a', 'b'}},
        {"null", Value::null(), {0x05, 0x00}},
        {"endOfMibView", Value::exception(kTagEndOfMibView), {0x82, 0x00}},
        {"own subtree oid", Value::object_id(*oid_from_text("1.3.6.1.4.1.2.2.1.1.1")),
         {0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x02, 0x02, 0x01, 0x01, 0x01}},
        {"oid multi-byte subid", Value::object_id({1, 3, 6, 1, 4, 1, 99999}),
         {0x06, 0x08, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8d, 0x1f}},
        {"oid first arc 2", Value::object_id({2, 100}), {0x06, 0x02, 0x81, 0x34}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = encode(c.value);
        EXPECT_EQ(bytes, c.want);
        BerReader in(bytes);
        Value back;
        ASSERT_EQ(in.value(back), c.value.tag == kTagEndOfMibView ? kCodecUndecodable : kCodecOk);
        if (c.value.tag == kTagEndOfMibView) continue;  // SNMPv1 has no exception values
        EXPECT_EQ(back.tag, c.value.tag);
        // Encoding the decoded value again compares its content as well as its tag.
        EXPECT_EQ(encode(back), c.want) << "round trip";
    }
}

TEST(BerCodec, LongLengthsUseTheFewestLengthBytes) {
    const Bytes bytes = encode(Value::octets(std::string(300, 'x')));
    // Lengths above 127 need a first byte of 0x80 plus the count of length bytes: 300 is 0x012c
    // and takes two, while 200 is 0xc8 and takes one.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x04, 0x82, 0x01, 0x2c}));
    const Bytes medium = encode(Value::octets(std::string(200, 'y')));
    EXPECT_EQ(Bytes(medium.begin(), medium.begin() + 3), (Bytes{0x04, 0x81, 0xc8}));
}

TEST(BerCodec, RefusesWhatCannotBeEncoded) {
    BerWriter out;
    EXPECT_EQ(out.value(Value::object_id({3, 1})), kCodecBadOidHead);
    // Under first arcs 0 and 1 the second must stay below 40, since 1.40 would merge to 80, the
    // same as 2.0.
    EXPECT_EQ(out.value(Value::object_id({1, 40})), kCodecBadOidHead);
    EXPECT_EQ(out.value(Value{0x30, 0, std::monostate{}}), kCodecUnencodable);
    BerWriter tiny(3);
    // The element needs six bytes, tag, length and four of content, but the writer has room for
    // three.
    EXPECT_EQ(tiny.value(Value::octets("abcd")), kCodecNoRoom);
}

TEST(BerCodec, DecodesIntegersBySignAndKeepsLow32Bits) {
    // The tag decides the sign: 0x80 under the integer tag is -128, while 0xff under the counter
    // tag is 255. The five-byte integer holds 2^32 + 5, and dropping the upper bits leaves 5.
    const struct { const char* name; Bytes bytes; std::int64_t want; } cases[] = {
        {"negative one byte", {0x02, 0x01, 0x80}, -128},
        {"five bytes keep low 32", {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x05}, 5},
        {"unsigned zero extended", {0x41, 0x01, 0xff}, 255},
        {"unsigned leading zero", {0x42, 0x05, 0x00, 0xff, 0xff, 0xff, 0xff}, 0xffffffffLL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerReader in(c.bytes);
        Value value;
        ASSERT_EQ(in.value(value), kCodecOk);
        EXPECT_EQ(value.as_number(), c.want);
    }
}

TEST(BerCodec, RefusesMalformedElements) {
    // Some of these are complete elements that are still refused, such as the five-byte address
    // and the length of 1 spread over five bytes. In the last case six 7-bit groups start with 16,
    // giving 2^39, which would become 0 if cut to 32 bits.
    const struct { const char* name; Bytes bytes; } cases[] = {
        {"empty", {}},
        {"length past end", {0x04, 0x05, 'a'}},
        {"indefinite length", {0x04, 0x80, 0x00, 0x00}},
        {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 'a'}},
        {"high tag number", {0x1f, 0x01, 0x00}},
        {"null with content", {0x05, 0x01, 0x00}},
        {"empty integer", {0x02, 0x00}},
        {"ip address of 5 bytes", {0x40, 0x05, 1, 2, 3, 4, 5}},
        {"counter64", {0x46, 0x01, 0x01}},
        {"noSuchObject", {0x80, 0x00}},
        {"oid ends inside subid", {0x06, 0x02, 0x2b, 0x86}},
        {"oid subid over 32 bits", {0x06, 0x07, 0x2b, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BerReader in(c.bytes);
        Value value;
        EXPECT_EQ(in.value(value), kCodecUndecodable);
    }
}

TEST(BerCodec, EmptyOidContentGivesEmptyOid) {
    const Bytes bytes = {0x06, 0x00};
    BerReader in(bytes);
    // Starts non-empty so the check proves that decoding replaces the old content even when there
    // are no bytes to read.
    Oid oid{1};
    ASSERT_EQ(in.oid(oid), kCodecOk);
    EXPECT_TRUE(oid.empty());
}

}  // namespace
}  // namespace snmp
