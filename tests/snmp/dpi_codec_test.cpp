/*
 * Checks the DPI packet codec, the mkDPI builders and the port query by turning packets into
 * bytes, decoding them and comparing the two sides. Packets start in query() or
 * mkDPIhdr_version(), encode_packet() or mkDPIpacket() writes them, and parse() reads them back
 * and insists that the whole buffer was used. The builders share one packet id counter, so the
 * test of ids sets it first and depends on the order of its calls. The port query tests use the
 * SNMP message codec instead, feeding encoded answers to extract_port().
 */
#include <gtest/gtest.h>

#include "snmp/dorrik/smux_codec.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"
#include "snmp/dpisa/port_query.h"

namespace snmp::dpi {
namespace {

// Takes the optional that the builders return. The checks are EXPECT because a function with a
// return value cannot use ASSERT, and an empty optional gives a default Packet, so that the test
// goes on without dereferencing nothing.
Packet parse(const std::optional<Bytes>& bytes) {
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    const Decoded decoded = decode_packet(*bytes);
    EXPECT_EQ(decoded.status, DecodeStatus::Complete);
    EXPECT_EQ(decoded.consumed, bytes->size());
    return decoded.packet;
}

// Version 2, release 0. The header is dereferenced unchecked, so the type must be one that
// mkDPIhdr_version accepts.
Packet query(std::uint8_t type, std::vector<VarBind> bindings) {
    Packet packet = *mkDPIhdr_version(type, 2, 0);
    packet.community = {'c'};
    packet.bindings = std::move(bindings);
    return packet;
}

// Compares bytes rather than fields: each packet is encoded, decoded and encoded again, and a
// field that was written but lost in decoding would change the second encoding.
TEST(DpiCodec, EveryPacketTypeRoundTrips) {
    const VarBind integer{"1.3.6.1.4.1.99999.", "1.1", kInteger32, make_u32_value(0x01020304)};
    const VarBind text{"1.3.6.1.4.1.99999.", "2.0", kDisplayString, {'h', 'i'}};
    const VarBind counter64{"1.3.6.1.4.1.99999.", "4.0", kCounter64, {0, 0, 0, 1, 0, 0, 0, 2}};
    Packet trap = *mkDPIhdr_version(kTrap, 2, 0);
    trap.generic_trap = 6;
    trap.specific_trap = 9;
    trap.enterprise = "1.3.6.1.4.1.99999";
    trap.bindings = {text};
    Packet response = *mkDPIhdr_version(kResponse, 2, 0);
    response.error_code = 17;
    response.error_index = 1;
    response.bindings = {integer, counter64};
    Packet reg = *mkDPIhdr_version(kRegister, 2, 0);
    // Two entries in one packet, one with -1 and one with 3 in the second field, so both the list
    // and the sign have to survive.
    reg.registrations = {{10, -1, "1.3.6.1.4.1.99999.", 0, 1}, {5, 3, "1.3.6.1.4.1.99998.", 1, 0}};
    Packet ureg = *mkDPIhdr_version(kUnregister, 2, 0);
    ureg.unregistrations = {{2, "1.3.6.1.4.1.99999."}};
    Packet open = *mkDPIhdr_version(kOpen, 2, 0);
    // The last field has a zero byte in its middle. Texts in a packet end at a zero byte, so this
    // one has to be carried some other way or the 't' would be lost.
    open.open = {"1.3.6.1.4.1.99999", "test", 10, 1, 0, {'s', 0, 't'}};
    Packet close = *mkDPIhdr_version(kClose, 2, 0);
    close.close_reason = 2;
    Packet v1_trap = *mkDPIhdr_version(kTrap, 1, 0);
    v1_trap.generic_trap = 6;
    v1_trap.specific_trap = 3;
    v1_trap.bindings = {VarBind{"1.3.6.1.", "", kIpAddress, {127, 0, 0, 1}}};
    const struct { const char* name; Packet packet; } cases[] = {
        {"get", query(kGet, {{"1.3.6.1.4.1.99999.", "1.1", kNull, {}}, {"1.3.6.", "", kNull, {}}})},
        {"getnext", query(kGetNext, {{"1.3.6.1.4.1.99999.", "", kNull, {}}})},
        {"set", query(kSet, {integer, text})},
        {"commit", query(kCommit, {integer})},
        {"undo", query(kUndo, {integer})},
        {"trap", trap},
        {"response", response},
        {"register", reg},
        {"unregister", ureg},
        {"open", open},
        {"close", close},
        {"are you there", *mkDPIhdr_version(kAreYouThere, 2, 0)},
        {"version 1 trap", v1_trap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded encoded = encode_packet(c.packet);
        ASSERT_EQ(encoded.status, EncodeStatus::Ok);
        // The first two bytes hold the length, high byte first, without counting themselves: the
        // 17-byte packet in the next test starts with 0x00 0x0f, which is 15.
        const std::size_t length = (encoded.bytes[0] << 8) | encoded.bytes[1];
        EXPECT_EQ(length + 2, encoded.bytes.size());
        const Packet back = parse(encoded.bytes);
        EXPECT_EQ(back.type, c.packet.type);
        EXPECT_EQ(back.packet_id, c.packet.packet_id);
        EXPECT_EQ(encode_packet(back).bytes, encoded.bytes) << "round trip";
    }
}

// Pins the bytes themselves, since a mistake made alike in encoder and decoder would still pass
// the round trip.
TEST(DpiCodec, KnownLayoutOfAGetPacket) {
    Packet get = query(kGet, {{"1.3.", "2", kNull, {}}});
    // The two bytes of the id differ, so swapping them would show: 0x0102 stands at offsets 5 and
    // 6 as 01 02.
    get.packet_id = 0x0102;
    get.community.clear();
    // Group and instance each end in a zero byte, and the Get stops there. The Set packets in the
    // parser test go on with a type and a two-byte length.
    const Bytes want = {0x00, 0x0f, 0x02, 0x02, 0x00, 0x01, 0x02, kGet, 0x00, 0x00,
                        '1',  '.',  '3',  '.',  0x00, '2',  0x00};
    EXPECT_EQ(encode_packet(get).bytes, want);
}

TEST(DpiCodec, SerialiserEnforcesValueRules) {
    const struct { const char* name; VarBind binding; bool ok; } cases[] = {
        {"integer32 of 2 bytes", {"1.3.", "1", kInteger32, {0, 1}}, false},
        {"integer32 of 4 bytes", {"1.3.", "1", kInteger32, {0, 0, 0, 1}}, true},
        {"counter64 of 4 bytes", {"1.3.", "1", kCounter64, {0, 0, 0, 1}}, false},
        {"ip address of 3 bytes", {"1.3.", "1", kIpAddress, {1, 2, 3}}, false},
        {"empty octet string", {"1.3.", "1", kOctetString, {}}, true},
        {"empty oid", {"1.3.", "1", kObjectIdentifier, {}}, false},
        {"null of 5 bytes", {"1.3.", "1", kNull, {0, 0, 0, 0, 0}}, false},
        {"nsap of 2 bytes", {"1.3.", "1", kNsapAddress, {1, 2}}, false},
        {"unknown type", {"1.3.", "1", 99, {1}}, false},
        {"group without trailing dot", {"1.3", "1", kInteger32, {0, 0, 0, 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table fixes whether a binding is accepted, not which status a refusal has.
        EXPECT_EQ(encode_packet(query(kSet, {c.binding})).status == EncodeStatus::Ok, c.ok);
    }
    // The value is of a legal kind, but its 4090 bytes with 10 of header, 5 of group, 2 of
    // instance and 3 of type and length make a packet of over 4100 bytes.
    const Packet huge = query(kSet, {{"1.3.", "1", kOctetString, Bytes(4090, 'x')}});
    EXPECT_EQ(encode_packet(huge).status, EncodeStatus::TooBig);
}

TEST(DpiCodec, ParserRefusesBadPackets) {
    const Bytes good = *mkDPIpacket(query(kGet, {{"1.3.", "1", kNull, {}}}));
    // Changes one byte in a fresh copy, so a refusal can be put down to that byte: offset 2 is the
    // protocol major, 3 the version and 7 the packet type.
    auto with = [&](std::size_t index, std::uint8_t byte) {
        Bytes changed = good;
        changed[index] = byte;
        return changed;
    };
    Bytes missing_zero = good;
    missing_zero.pop_back();
    // The length has to shrink with the packet. Left as it was, it would promise one byte more
    // than there is, and the parser would answer NeedMore instead of Malformed.
    missing_zero[1] = static_cast<std::uint8_t>(missing_zero.size() - 2);
    // NeedMore means that the bytes so far end too early, Malformed that the packet is all there
    // and wrong. Hence the hand-written packets carry true lengths: 0x0e is 14 for 16 bytes, while
    // the value inside claims 9 bytes with none left.
    const struct { const char* name; Bytes bytes; DecodeStatus want; } cases[] = {
        {"empty", {}, DecodeStatus::NeedMore},
        {"one byte", {0x00}, DecodeStatus::NeedMore},
        {"body shorter than length", Bytes(good.begin(), good.end() - 1), DecodeStatus::NeedMore},
        {"protocol major 1", with(2, 1), DecodeStatus::Malformed},
        {"version 3", with(3, 3), DecodeStatus::Malformed},
        {"getbulk", with(7, kGetBulk), DecodeStatus::Malformed},
        {"trapv2", with(7, kTrapV2), DecodeStatus::Malformed},
        {"inform", with(7, kInform), DecodeStatus::Malformed},
        {"type 16", with(7, 16), DecodeStatus::Malformed},
        {"text without its zero byte", missing_zero, DecodeStatus::Malformed},
        {"get without bindings", {0x00, 0x08, 2, 2, 0, 0, 1, kGet, 0, 0}, DecodeStatus::Malformed},
        {"value length past end", {0x00, 0x0e, 2, 2, 0, 0, 1, kSet, 0, 0, '1', 0, 0, kOctetString, 0x00, 0x09},
         DecodeStatus::Malformed},
        {"integer of 3 bytes",
         {0x00, 0x11, 2, 2, 0, 0, 1, kSet, 0, 0, '1', 0, 0, kInteger32, 0x00, 0x03, 1, 2, 3}, DecodeStatus::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_packet(c.bytes).status, c.want);
    }
}

TEST(DpiCodec, ParserStopsAtThePacketLength) {
    Bytes two = *mkDPIayt();
    const std::size_t first = two.size();
    const Bytes next = *mkDPIclose(1);
    two.insert(two.end(), next.begin(), next.end());
    const Decoded decoded = decode_packet(two);
    ASSERT_EQ(decoded.status, DecodeStatus::Complete);
    // The caller removes this many bytes and decodes again, so counting into the second packet
    // would lose it.
    EXPECT_EQ(decoded.consumed, first);
    EXPECT_EQ(decoded.packet.type, kAreYouThere);
}

TEST(DpiBuilders, GroupAndInstanceChecks) {
    std::vector<VarBind> list;
    ASSERT_TRUE(mkDPIget_packet(list, "1.3.6.1.4.1.99999.", "1.2"));
    // Group and instance are simply joined, which works because the group brings the dot between
    // them.
    EXPECT_EQ(list.back().object(), "1.3.6.1.4.1.99999.1.2");
    EXPECT_FALSE(mkDPIget_packet(list, "1.3.6.1.4.1.99999.", "1.2."));
    EXPECT_FALSE(mkDPIget_packet(list, "3.1.", ""));
    EXPECT_FALSE(mkDPIget_packet(list, "1.3..6.", ""));
    // A refused binding is not appended, so the list still holds the one from the first call.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(mkDPIreg(0, -1, "1.3.6.1.4.1.99999", 0, 0).has_value()) << "group needs its trailing dot";
    EXPECT_TRUE(mkDPIreg(0, -1, "1.3.6.1.4.1.99999.", 0, 0).has_value());
    EXPECT_FALSE(mkDPIreg(0, -2, "1.3.6.1.4.1.99999.", 0, 0).has_value());
    EXPECT_FALSE(mkDPIreg(0, -1, "1.3.6.1.4.1.99999.", 2, 0).has_value());
    // Each refused number is just past or well past its field: 256 does not fit in one byte, nor
    // 70000 in two.
    EXPECT_FALSE(mkDPIopen("1.3.6.1", std::string(256, 'd'), 0, 0, 0, {}).has_value());
    EXPECT_FALSE(mkDPIopen("1.3.6.1", "d", 70000, 0, 0, {}).has_value());
    EXPECT_FALSE(mkDPIopen("1.3.6.1", "d", 0, 0, 2, {}).has_value());
    EXPECT_FALSE(mkDPItrape(7, 0, {}, std::nullopt).has_value());
    EXPECT_FALSE(mkDPItrape(1, 5, {}, std::nullopt).has_value()) << "specific only with enterpriseSpecific";
    // An enterprise is written without a trailing dot, the opposite of a group.
    EXPECT_FALSE(mkDPItrape(6, 5, {}, std::string("1.3.6.")).has_value());
    EXPECT_TRUE(mkDPItrape(6, 5, {}, std::string("1.3.6")).has_value());
    EXPECT_FALSE(mkDPIhdr_version(kGet, 2, 1).has_value());
    EXPECT_TRUE(mkDPIhdr_version(kGet, 1, 1).has_value());
}

TEST(DpiBuilders, PacketIdsWrapAndResponsesCopyTheRequestId) {
    // 65535 is the last 16-bit id, so the two packets built next get 65535 and 0. Building another
    // packet in between would shift both.
    set_next_packet_id(65535);
    const Packet last = parse(mkDPIayt());
    const Packet wrapped = parse(mkDPIayt());
    EXPECT_EQ(last.packet_id, 65535);
    EXPECT_EQ(wrapped.packet_id, 0);
    Packet request = *mkDPIhdr_version(kGet, 2, 0);
    request.packet_id = 777;
    request.bindings = {{"1.3.", "1", kNull, {}}};
    const std::uint16_t before = next_packet_id();
    const Packet response = parse(mkDPIresp(request, kNoError, 0, {}));
    EXPECT_EQ(response.packet_id, 777);
    // next_packet_id() takes an id itself: if it gave n before, the response used up n + 1
    // although it carries 777, and this call gives n + 2. The cast makes the sum wrap as the
    // counter does.
    EXPECT_EQ(next_packet_id(), static_cast<std::uint16_t>(before + 2)) << "the counter still advanced";
    EXPECT_FALSE(mkDPIresp(request, kNoError, 2, {{"1.3.", "1", kNull, {0, 0, 0, 0}}}).has_value())
        << "error index past the bindings";
    EXPECT_FALSE(mkDPIresp(request, 256, 0, {}).has_value());
}

TEST(PortQuery, MessageIsAValidGetRequestAndTheCommunityIsBounded) {
    const auto message = build_port_query("public", 1);
    ASSERT_TRUE(message.has_value());
    const SnmpDecoded decoded = decode_snmp_message(*message);
    ASSERT_EQ(decoded.code, kCodecOk);
    EXPECT_EQ(decoded.message.type, kGetRequest);
    EXPECT_EQ(decoded.message.pdu.request_id, 1);
    ASSERT_EQ(decoded.message.pdu.bindings.size(), 1u);
    EXPECT_EQ(oid_to_string(decoded.message.pdu.bindings[0].name), "1.3.6.1.4.1.2.2.1.1.1.0");
    // The community limit from both sides: 92 bytes are accepted and 93 refused.
    EXPECT_TRUE(build_port_query(std::string(92, 'c'), 1).has_value());
    EXPECT_FALSE(build_port_query(std::string(93, 'c'), 1).has_value());
    EXPECT_FALSE(build_port_query("public", 4).has_value());
}

TEST(PortQuery, PortIsTakenFromTheEndOfTheAnswer) {
    SnmpMessage answer;
    answer.community = {'p'};
    answer.type = kGetResponse;
    answer.pdu.request_id = 1;
    // The ports differ in their BER length, since an INTEGER is signed: 1 takes one byte, 200
    // takes two (00 C8), and 40000 takes three (00 9C 40), like 65535.
    for (const int port : {1, 200, 40000, 65535}) {
        SCOPED_TRACE(port);
        answer.pdu.bindings = {{*oid_from_text("1.3.6.1.4.1.2.2.1.1.1.0"), Value::integer(port)}};
        EXPECT_EQ(extract_port(encode_snmp_message(answer).bytes, 1), port);
        EXPECT_FALSE(extract_port(encode_snmp_message(answer).bytes, 2).has_value()) << "other object";
    }
    answer.pdu.bindings = {{*oid_from_text("1.3.6.1.4.1.2.2.1.1.1.0"), Value::null()}};
    EXPECT_FALSE(extract_port(encode_snmp_message(answer).bytes, 1).has_value());
    // In BER -5 is the single byte FB, which read without its sign would pass for port 251.
    answer.pdu.bindings = {{*oid_from_text("1.3.6.1.4.1.2.2.1.1.1.0"), Value::integer(-5)}};
    EXPECT_FALSE(extract_port(encode_snmp_message(answer).bytes, 1).has_value());
}

}  // namespace
}  // namespace snmp::dpi
