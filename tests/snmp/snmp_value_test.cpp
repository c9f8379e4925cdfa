/*
 * Checks how OIDs, tagged SNMP values, time ticks and network addresses are built, compared and
 * turned into text, with literal expected results throughout. OID parsing and value formatting run
 * from tables, where a new case is one more row and SCOPED_TRACE names the row that failed. The
 * other tests call the functions directly and pin their special return codes. No test leaves state
 * for another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "snmp/dorrik/snmp_value.h"
#include "snmp/dorrik/value_text.h"

namespace snmp {
namespace {

TEST(OidText, CountsAndChecksDottedText) {
    // The wanted number is the count of subidentifiers, and 0 means the text was refused. Strict
    // also limits the leading arcs: 3.1 and 1.40 fail there but count as 2 when Lenient, while
    // 2.999 passes because the limit on the second arc does not hold under 2. Lenient takes one
    // leading dot, as in .1.3, yet still refuses .3.1. The last two rows sit on either side of the
    // largest 32-bit subidentifier.
    const struct { const char* text; OidCheck check; std::size_t want; } cases[] = {
        {"1.3.6.1.2.1", OidCheck::Strict, 6},  {".1.3", OidCheck::Lenient, 2},  {"1..3", OidCheck::Lenient, 0},
        {"1.3.", OidCheck::Lenient, 0},        {"1.3a", OidCheck::Lenient, 0},  {"", OidCheck::Lenient, 0},
        {"3.1", OidCheck::Strict, 0},          {"3.1", OidCheck::Lenient, 2},   {".3.1", OidCheck::Lenient, 0},
        {"1.40", OidCheck::Strict, 0},         {"1.40", OidCheck::Lenient, 2},  {"2.999", OidCheck::Strict, 2},
        {"1.4294967295", OidCheck::Lenient, 2}, {"1.4294967296", OidCheck::Lenient, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(oid_text_count(c.text, c.check), c.want);
    }
    // A round trip through the parser and back gives the same text, with no leading dot added.
    EXPECT_EQ(oid_to_string(*oid_from_text("1.3.6.1.4.1.2.2.1.1.1.0")), "1.3.6.1.4.1.2.2.1.1.1.0");
    EXPECT_EQ(oid_to_string({}), "");
}

TEST(OidText, ComparesSubidentifiersUnsignedWithAnOptionalLimit) {
    const Oid inside = {1, 3, 6, 1, 4, 1, 2};
    const Oid subtree = {1, 3, 6, 1, 4, 1};
    // With a limit of 6 the seventh subidentifier of the longer name is not looked at, so the two
    // are equal. Without the limit below, the longer name sorts after its own prefix.
    EXPECT_EQ(compare_oid_subids(inside, subtree, 6), 0);
    EXPECT_EQ(compare_oid_subids(inside, subtree), 1);
    EXPECT_EQ(compare_oid_subids(subtree, inside), -1);
    // Read as signed, 0xffffffff would be -1 and would sort before 2.
    EXPECT_EQ(compare_oid_subids({1, 0xffffffffu}, {1, 2}), 1) << "unsigned comparison";
    EXPECT_EQ(compare_oid_subids({1, 3}, {1, 3}), 0);
    // The subtree relation runs one way: the longer name lies in the shorter one, not the reverse.
    EXPECT_TRUE(oid_in_subtree(inside, subtree));
    EXPECT_FALSE(oid_in_subtree(subtree, inside));
}

TEST(SnmpValue, MakesValuesFromHostOrderInputs) {
    const std::int16_t minus_two = -2;
    // The two-byte input has to be sign-extended; widened with zeros it would come out as 65534.
    EXPECT_EQ(make_value(&minus_two, 2, kTagInteger, 0)->as_number(), -2);
    const std::uint8_t byte = 0xff;
    EXPECT_EQ(make_value(&byte, 1, kTagGauge, 0)->as_number(), 255) << "unsigned tags zero-extend";
    const std::int32_t three = 3;
    // Three bytes is not an accepted integer width, so no value is made, whatever the bytes hold.
    EXPECT_FALSE(make_value(&three, 3, kTagInteger, 0).has_value());
    // For the OID tag the input is dotted text and the size is its number of characters, here 5,
    // not a count of subidentifiers.
    EXPECT_EQ(*make_value("1.3.6", 5, kTagOid, 0)->as_oid(), (Oid{1, 3, 6}));
    EXPECT_FALSE(make_value("1.3.", 4, kTagOid, 0).has_value());
    // A null pointer with size 0 is valid input for the null tag.
    EXPECT_EQ(make_value(nullptr, 0, kTagNull, 0)->tag, kTagNull);
    const std::string long_text(20, 'z');
    EXPECT_EQ(make_value(long_text.data(), long_text.size(), kTagOctetString, 0)->as_octets()->size(), 20u);
}

TEST(ValueText, FormatsByTagAndHint) {
    auto with_hint = [](Value value, std::uint8_t hint) {
        value.hint = hint;
        return value;
    };
    // The raw flag drops the label or the breakdown and leaves the bare number. The same 360001
    // ticks, in hundredths of a second, are 3600.01 seconds, hence 1 hour, 0 minutes and 0.01
    // seconds. A counter64 prints its two halves with a dot between them, not one 64-bit number.
    // One unprintable byte, such as a lone carriage return, turns the whole string into hex. In
    // the date, 0x07 0xd2 is the year 2002, high byte first.
    const struct { const char* name; Value value; bool raw; const char* want; } cases[] = {
        {"row status active", with_hint(Value::integer(1), kHintRowStatus), false, "active (1)"},
        {"row status unknown", with_hint(Value::integer(9), kHintRowStatus), false, "unknown/other (9)"},
        {"truth value raw", with_hint(Value::integer(2), kHintTruthValue), true, "2"},
        {"storage type", with_hint(Value::integer(3), kHintStorageType), false, "nonVolatile (3)"},
        {"plain integer", Value::integer(-7), false, "-7"},
        {"counter", Value::unsigned32(kTagCounter, 4000000000u), false, "4000000000"},
        {"timeticks raw", Value::unsigned32(kTagTimeTicks, 360001), true, "360001"},
        {"timeticks", Value::unsigned32(kTagTimeTicks, 360001), false, "360001 - 1 hours, 0 minutes, 0.01 seconds"},
        {"ip address", Value::ip_address(192, 168, 1, 2), false, "192.168.1.2"},
        {"counter64", Value::counter64(1, 2), false, "1.2"},
        {"hex hint", Value::octets(std::vector<std::uint8_t>{0xde, 0xad}, kTagOctetString, kHintHexColon), false,
         "de:ad"},
        {"printable text", Value::octets("hello"), false, "hello"},
        {"binary text", Value::octets(std::vector<std::uint8_t>{0x01, 0x00, 0xff}), false, "'0100ff'h"},
        {"lone carriage return", Value::octets("a\r"), false, "'610d'h"},
        {"date and time",
         Value::octets(std::vector<std::uint8_t>{0x07, 0xd2, 5, 26, 13, 30, 15, 0, '+', 2, 0}, kTagOctetString,
                       kHintDateAndTime),
         false, "2002-5-26,13:30:15.0,UTC+2:0"},
        {"oid", Value::object_id({1, 3, 6}), false, "1.3.6"},
        {"noSuchInstance", Value::exception(kTagNoSuchInstance), false, "noSuchInstance"},
        {"null", Value::null(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_to_string_format(c.value, c.raw), c.want);
    }
}

TEST(ValueText, TimeTicksAddressesAndPaths) {
    EXPECT_EQ(timeticks_to_string(0), "0 - 0.00 seconds");
    // One day is 8640000 ticks, and the other 6100 are 61 seconds. Zero hours are printed because
    // a larger unit precedes them, whereas the zero case above shows seconds alone.
    EXPECT_EQ(timeticks_to_string(8640000 + 6100), "8646100 - 1 days, 0 hours, 1 minutes, 1.00 seconds");
    // The port is held as two bytes, high byte first: 0x00a1 is 161 and 0x00c7 is 199. The leading
    // number picks the wording, and for 13 the last field, the descriptor, is printed in place of
    // address and port.
    NetAddress udp{1, {127, 0, 0, 1}, {0x00, 0xa1}, 0};
    NetAddress tcp{6, {10, 1, 2, 3}, {0x00, 0xc7}, 0};
    NetAddress descriptor{13, {}, {}, 7};
    EXPECT_EQ(net_addr_to_string(&udp), "UDP 127.0.0.1 port 161");
    EXPECT_EQ(net_addr_to_string(&tcp), "TCP 10.1.2.3 port 199");
    EXPECT_EQ(net_addr_to_string(&descriptor), "UNIX file descriptor 7.");
    EXPECT_EQ(net_addr_to_string(nullptr), "Null ptr");
    EXPECT_EQ(compare_net_addr(udp, udp), 0);
    EXPECT_EQ(compare_net_addr(udp, tcp), -1);
    // A kind the comparison does not handle gives -2 even against itself, so callers can tell it
    // from equal (0) and from -1.
    NetAddress odd{5, {}, {}, 0};
    EXPECT_EQ(compare_net_addr(odd, odd), -2);
    // A backslash takes precedence: the cut falls after it although a slash comes later. Without
    // one, the text after the last slash is kept.
    EXPECT_EQ(strip_path("a/b\\c/d"), "c/d");
    EXPECT_EQ(strip_path("/usr/sbin/dorrik2"), "dorrik2");
}

}  // namespace
}  // namespace snmp
