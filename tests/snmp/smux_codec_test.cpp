/*
 * Tests the SMUX codec in both directions, and the plain SNMP message codec built on the same PDU
 * type. Small builders fill messages, the encoder turns them into BER bytes, and the decoder
 * reports a status, a code and the number of bytes consumed. Round trips cover the ordinary cases,
 * while fixed byte sequences pin the wire format and the refusals. The stream tests need a cut PDU
 * to be told apart from a malformed one, since only the former can be completed by reading more.
 */
#include <gtest/gtest.h>

#include "snmp/dorrik/smux_codec.h"

namespace snmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

SmuxMessage open_message() {
    SmuxMessage open;
    open.type = kSmuxOpen;
    open.identity = *oid_from_text("1.3.6.1.4.1.2.2.1.1.1");
    open.description = "dorrik2";
    open.password = "pw";
    return open;
}

// The type goes into both the message and its PDU, because encode_pdu is also called with the PDU
// alone and then sees only the inner copy.
SmuxMessage request(std::uint8_t type, std::vector<VarBind> bindings) {
    SmuxMessage message;
    message.type = type;
    message.pdu.type = type;
    message.pdu.request_id = 4711;
    message.pdu.bindings = std::move(bindings);
    return message;
}

// Serves the messages whose body is a single integer: close, registration response and commit or
// rollback.
SmuxMessage small(std::uint8_t type, std::int32_t value) {
    SmuxMessage message;
    message.type = type;
    message.value = value;
    return message;
}

TEST(SmuxCodec, EveryPduTypeRoundTrips) {
    SmuxMessage rreq;
    rreq.type = kSmuxRReq;
    // 99999 does not fit one base-128 digit; it takes three bytes, 86 8d 1f, so the round trip
    // covers multi-byte sub-identifiers.
    rreq.identity = {1, 3, 6, 1, 4, 1, 99999};
    SmuxMessage trap;
    trap.type = kTrapPdu;
    trap.trap.enterprise = {1, 3, 6, 1, 4, 1, 99999};
    trap.trap.generic_trap = 6;
    trap.trap.specific_trap = 42;
    trap.trap.time_stamp = 12345;
    trap.trap.bindings = {{{1, 3, 6, 1, 2}, Value::octets("x")}};
    const std::vector<VarBind> bindings = {
        {{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::octets("text")},
        {{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::unsigned32(kTagTimeTicks, 99)},
        {{1, 3, 6, 1, 2, 1, 4, 20}, Value::ip_address(127, 0, 0, 1)},
        {{1, 3, 6, 1, 2, 1, 4, 21}, Value::object_id({1, 3, 6})},
        {{1, 3, 6, 1, 2, 1, 4, 22}, Value::null()},
    };
    const struct { const char* name; SmuxMessage message; } cases[] = {
        {"open", open_message()},
        {"close", small(kSmuxClose, 3)},
        {"rrsp", small(kSmuxRRsp, -1)},
        {"sout", small(kSmuxSOut, 1)},
        {"rreq", rreq},
        {"get", request(kGetRequest, bindings)},
        {"getnext", request(kGetNextRequest, bindings)},
        {"response", request(kGetResponse, bindings)},
        {"set", request(kSetRequest, bindings)},
        {"get without bindings", request(kGetRequest, {})},
        {"trap", trap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmuxEncoded encoded = encode_smux_message(c.message);
        ASSERT_EQ(encoded.code, kCodecOk);
        EXPECT_EQ(encoded.bytes[0], c.message.type);
        const SmuxDecoded decoded = decode_smux_message(encoded.bytes);
        ASSERT_EQ(decoded.status, DecodeStatus::Complete) << decoded.code;
        EXPECT_EQ(decoded.consumed, encoded.bytes.size());
        EXPECT_EQ(decoded.message.type, c.message.type);
        // Encoding the decoded message again compares every field that reaches the wire, without a
        // separate check for each message type.
        EXPECT_EQ(encode_smux_message(decoded.message).bytes, encoded.bytes) << "round trip";
    }
}

TEST(SmuxCodec, KnownEncodings) {
    EXPECT_EQ(encode_smux_message(small(kSmuxSOut, 0)).bytes, (Bytes{0x44, 0x01, 0x00}));
    SmuxMessage rreq;
    rreq.type = kSmuxRReq;
    rreq.identity = {1, 3, 6, 1, 4, 1, 2, 2, 1, 1, 1};
    rreq.priority = -1;
    rreq.operation = kOperationReadWrite;
    // The length 0x12 is 18: 12 bytes for the OID with its header, plus 3 for each integer. The
    // leading 1.3 packs into one byte, 40 * 1 + 3 = 0x2b, and priority -1 is the single byte ff.
    EXPECT_EQ(encode_smux_message(rreq).bytes,
              (Bytes{0x62, 0x12, 0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x02, 0x02, 0x01, 0x01, 0x01, 0x02, 0x01,
                     0xff, 0x02, 0x01, 0x02}));
}

TEST(SmuxCodec, OpenChecksVersionAndFieldSizes) {
    SmuxMessage open = open_message();
    open.version = 1;
    EXPECT_EQ(encode_smux_message(open).code, kCodecBadVersion);
    open = open_message();
    open.password = std::string(256, 'p');
    EXPECT_EQ(encode_smux_message(open).code, kCodecNoRoom) << "a password over the field is refused";
    open.password = std::string(255, 'p');
    EXPECT_EQ(encode_smux_message(open).code, kCodecOk);

    // The version sits at index 4 only while the length takes one byte. The body here is 3 + 12 +
    // 9 + 4 = 28 bytes; from 128 on, the length would grow and shift it.
    Bytes version_one = encode_smux_message(open_message()).bytes;
    version_one[4] = 0x01;  // 60 L 02 01 <version>
    EXPECT_EQ(decode_smux_message(version_one).code, kCodecUndecodable);

    // The writer fills from the back, so fields go in last to first: password, description,
    // identity, version. The header comes at the end because it needs the size of all that
    // precedes it. Building the PDU by hand gets an oversized description past the encoder's own
    // check.
    BerWriter out;
    const Bytes password = {'p'};
    const Bytes description(300, 'd');
    ASSERT_EQ(out.string(kTagOctetString, password), kCodecOk);
    ASSERT_EQ(out.string(kTagOctetString, description), kCodecOk);
    ASSERT_EQ(out.oid(kTagOid, {1, 3, 6}), kCodecOk);
    ASSERT_EQ(out.integer(kTagInteger, 0), kCodecOk);
    ASSERT_EQ(out.header(kSmuxOpen, out.size()), kCodecOk);
    const SmuxDecoded decoded = decode_smux_message(Bytes(out.bytes().begin(), out.bytes().end()));
    EXPECT_EQ(decoded.status, DecodeStatus::Malformed);
    EXPECT_EQ(decoded.code, kCodecNoRoom);
}

TEST(SmuxCodec, StreamDecodingWaitsForWholePdusAndLeavesTheRest) {
    const Bytes one = encode_smux_message(request(kGetRequest, {{{1, 3, 6, 1}, Value::null()}})).bytes;
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    const SmuxDecoded first = decode_smux_message(two);
    ASSERT_EQ(first.status, DecodeStatus::Complete);
    EXPECT_EQ(first.consumed, one.size());
    // Every proper prefix is tried, from no bytes at all to one byte short, so cuts inside the
    // header and inside the body must both ask for more.
    for (std::size_t cut = 0; cut < one.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(decode_smux_message(std::span(one).first(cut)).status, DecodeStatus::NeedMore);
    }
}

TEST(SmuxCodec, RefusesMalformedPdus) {
    // The lengths in these rows matter. In the binding list case the outer 0x0b is used up by
    // three integers (9 bytes) and the list header (2), so the 5 bytes the list claims lie
    // outside. In the counter64 case all lengths agree, 9 + 2 + 11 = 0x16, leaving tag 0x46 as the
    // only reason to refuse. The last row announces 0x100001 bytes, one more than 1 << 20, and
    // must fail from its header alone instead of waiting for the body.
    const struct { const char* name; Bytes bytes; int code; } cases[] = {
        {"universal primitive first byte", {0x02, 0x01, 0x00}, kCodecUndecodable},
        {"indefinite length", {0xa0, 0x80, 0x00, 0x00}, kCodecUndecodable},
        {"high tag number", {0x7f, 0x01, 0x00}, kCodecUndecodable},
        {"unknown application tag", {0x45, 0x01, 0x00}, kCodecUnknownPdu},
        {"unknown constructed tag", {0x30, 0x00}, kCodecUnknownPdu},
        {"request without ids", {0xa0, 0x00}, kCodecUndecodable},
        {"binding list past its pdu",
         {0xa0, 0x0b, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x05}, kCodecUndecodable},
        {"counter64 value",
         {0xa0, 0x16, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0b, 0x30, 0x09, 0x06, 0x03, 0x2b,
          0x06, 0x01, 0x46, 0x02, 0x01, 0x00},
         kCodecUndecodable},
        {"announced length over the limit", {0xa0, 0x83, 0x10, 0x00, 0x01}, kCodecUndecodable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmuxDecoded decoded = decode_smux_message(c.bytes);
        EXPECT_EQ(decoded.status, DecodeStatus::Malformed);
        // The code separates a readable header with an unfamiliar tag, such as 30 00, from a known
        // type whose content is broken, such as a0 00.
        EXPECT_EQ(decoded.code, c.code);
    }
}

TEST(SmuxCodec, BindingLimitOfTheRecord) {
    SmuxMessage message = request(kGetRequest, {});
    for (std::size_t i = 0; i < kMaxPduBindings + 1; ++i) message.pdu.bindings.push_back({{1, 3}, Value::null()});
    BerWriter out(1 << 20);
    // Encoding accepts one binding too many; the limit applies when the bytes are decoded.
    ASSERT_EQ(encode_pdu(out, message.pdu), kCodecOk);
    EXPECT_EQ(decode_smux_message(Bytes(out.bytes().begin(), out.bytes().end())).code, kCodecTooManyBindings);
    // Dropping one binding leaves exactly kMaxPduBindings, which shows that the limit itself is
    // still allowed.
    message.pdu.bindings.pop_back();
    BerWriter fits(1 << 20);
    ASSERT_EQ(encode_pdu(fits, message.pdu), kCodecOk);
    const SmuxDecoded decoded = decode_smux_message(Bytes(fits.bytes().begin(), fits.bytes().end()));
    ASSERT_EQ(decoded.status, DecodeStatus::Complete);
    EXPECT_EQ(decoded.message.pdu.bindings.size(), kMaxPduBindings);
}

TEST(SmuxCodec, TrapLeavesOutCounter64Bindings) {
    SmuxMessage trap;
    trap.type = kTrapPdu;
    trap.trap.enterprise = {1, 3, 6, 1};
    // SNMPv1 traps have no Counter64 type. That binding disappears without an error, and the
    // integer after it must survive.
    trap.trap.bindings = {{{1, 3, 6, 1, 1}, Value::counter64(1, 2)}, {{1, 3, 6, 1, 2}, Value::integer(7)}};
    const SmuxDecoded decoded = decode_smux_message(encode_smux_message(trap).bytes);
    ASSERT_EQ(decoded.status, DecodeStatus::Complete);
    ASSERT_EQ(decoded.message.trap.bindings.size(), 1u);
    EXPECT_EQ(decoded.message.trap.bindings[0].value, Value::integer(7));
}

TEST(SmuxCodec, WholeSnmpMessageRoundTrips) {
    SnmpMessage message;
    message.community = {'p', 'u', 'b'};
    message.type = kGetRequest;
    message.pdu.type = kGetRequest;
    message.pdu.request_id = 1;
    message.pdu.bindings = {{{1, 3, 6, 1, 4, 1, 2, 2, 1, 1, 1, 0}, Value::null()}};
    const SmuxEncoded encoded = encode_snmp_message(message);
    ASSERT_EQ(encoded.code, kCodecOk);
    const SnmpDecoded decoded = decode_snmp_message(encoded.bytes);
    ASSERT_EQ(decoded.code, kCodecOk);
    // Here the decoded struct itself is compared, not its bytes after a second encoding, so the
    // type has to be set in the message and in its PDU.
    EXPECT_EQ(decoded.message, message);
}

}  // namespace
}  // namespace snmp
