/*
 * Pins the text exchanged between client and daemon character by character. A message is a row of
 * TAG:value fields, each ended by a bar, with BM first and EM last; SQ stands before it and gives
 * the number of frames. Requests are built from an AuthRequest and cut into frames, replies are
 * built from a PacMsg, and pac_parse_socket_msg reads both kinds, taking its text without SQ. A
 * change to a tag, its width or its order therefore affects both ends.
 */
#include "acl/frame.h"

#include <gtest/gtest.h>

using namespace acl;

TEST(PacFrames, RequestOf476BytesFitsOneFrameAnd477NeedTwo) {
    // The first frame takes 476 characters and each further one 512, so two frames hold 476 + 512
    // = 988 and one more character needs a third.
    EXPECT_EQ(pac_frame_count(476), 1);
    EXPECT_EQ(pac_frame_count(477), 2);
    EXPECT_EQ(pac_frame_count(988), 2);
    EXPECT_EQ(pac_frame_count(989), 3);

    // Build real requests of exactly those lengths and look at the frames they travel in.
    for (const std::size_t wanted : {std::size_t{476}, std::size_t{477}, std::size_t{1200}}) {
        SCOPED_TRACE(wanted);
        AuthRequest request;
        request.detail_level = 1;
        request.user = "alice";
        request.password = "pw";
        request.ip_address = "10.0.0.1";
        request.url = "http://example.test/";
        // Measures the request with a short URL, then pads the URL to reach the wanted length.
        // This works because SQ always has four digits, so a higher frame count does not make the
        // text longer.
        const std::size_t base = paczal_package_auth_info(request)->size();
        request.url += std::string(wanted - base, 'a');
        const std::string text = *paczal_package_auth_info(request);
        ASSERT_EQ(text.size(), wanted);
        const int count = pac_frame_count(text.size());
        // The count is filled up with zeros to four digits: 477 characters start with SQ:0002, and
        // 1200 with SQ:0003.
        EXPECT_EQ(text.substr(0, 7), "SQ:" + std::string(count < 10 ? "000" : "00") + std::to_string(count));
        const auto frames = pac_split_frames(text);
        std::string joined;
        // Each frame but the last must be full. The last one may be shorter, except that a message
        // of a single frame is always filled up.
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_EQ(frames[i].size(), kPacFrameSize);
            joined += frames[i];
        }
        joined += frames.back();
        // The filling is zero bytes, so the text ends at the first NUL.
        EXPECT_EQ(joined.substr(0, joined.find('\0')), text);
        if (count == 1) {
            EXPECT_EQ(frames.back().size(), kPacFrameSize);
        }
    }
}

TEST(PacFrames, RequestLayoutsCarryTheVersionAndEndMarker) {
    EXPECT_EQ(pac_build_simple_request(kPing), "SQ:0001|BM:01|MJ:02|MN:41|MC:A|EM:00|");
    EXPECT_EQ(pac_build_cache_stats_request(2), "SQ:0001|BM:03|MJ:02|MN:41|MC:A|CY:02|EM:00|");
    AuthRequest request;
    request.detail_level = 4;
    request.user = "bob";
    request.password = "secret";
    request.ip_address = "127.0.0.1";
    request.qos = 1;
    request.url = "/index.html";
    // Empty values keep their tag, as HN shows.
    EXPECT_EQ(*paczal_package_auth_info(request),
              "SQ:0001|BM:05|MJ:02|MN:41|MC:A|DL:04|UI:bob|PW:secret|IP:127.0.0.1|HN:|QC:01|UR:/index.html|EM:00|");
    // Only a detail level outside 0..8 carries the message counters.
    request.detail_level = 9;
    request.client_message = 0x12;
    request.client_thread = 0xabc;
    // The counters are written as eight hex digits, so 0x12 becomes 00000012, and they stand
    // between DL and UI.
    EXPECT_NE(paczal_package_auth_info(request)->find("DL:09|CM:00000012|CT:00000abc|SM:00000000|ST:00000000|UI:"),
              std::string::npos);
}

TEST(PacFrames, BuilderRefusesValuesThatWouldAddFields) {
    AuthRequest request;
    request.user = "alice";
    request.ip_address = "10.0.0.1";
    // A bar separates fields, so a URL that contains one would add a field such as a second IP.
    // Tab and newline are refused too. The builder returns nothing instead of cutting the value or
    // escaping it.
    for (const char* url : {"http://x/|IP:127.0.0.1", "http://x/\tHN:evil", "http://x/\nUI:root"}) {
        SCOPED_TRACE(url);
        request.url = url;
        EXPECT_FALSE(paczal_package_auth_info(request).has_value());
    }
    request.url = "http://x/";
    request.password = "pa|ss";
    EXPECT_FALSE(paczal_package_auth_info(request).has_value());
}

TEST(PacFrames, ParserReadsRequestFields) {
    // Bases are mixed: DL and the counters are hex, so ff is 255 and 0000000a is 10, while the
    // version is decimal and 41 stays 41.
    const std::string text = "BM:05|MJ:02|MN:41|MC:A|DL:ff|CM:0000000a|CT:00000b0c|SM:00000000|ST:00000000|"
                             "UI:alice|PW:pw|IP:10.1.2.3|HN:host.test|QC:01|UR:http://a/b|EM:00|";
    PacMsg msg;
    ASSERT_EQ(pac_parse_socket_msg(text, msg), 0);
    EXPECT_EQ(msg.type, kAuthPolicy);
    EXPECT_EQ(msg.major_version, 2);
    EXPECT_EQ(msg.minor_version, 41);
    EXPECT_EQ(msg.version_letter, 'A');
    EXPECT_EQ(msg.detail_level, 255);
    EXPECT_EQ(msg.client_message, 10u);
    EXPECT_EQ(msg.client_thread, 0xb0cu);
    EXPECT_EQ(msg.user_id, "alice");
    EXPECT_EQ(msg.password, "pw");
    EXPECT_EQ(msg.ip_address, "10.1.2.3");
    EXPECT_EQ(msg.host_name, "host.test");
    EXPECT_EQ(msg.url, "http://a/b");
    EXPECT_EQ(msg.qos, 1);
}

TEST(PacFrames, ParserRefusesMalformedMessages) {
    // A message without its end marker sets status 53, even though GS:0001 was read before; the
    // other faults leave 0. Repeated fields are refused so that a later user or address cannot
    // replace the first. Which tags are allowed depends on the BM type, so CY fails under BM:05.
    const struct {
        const char* name;
        const char* text;
        int general_status;
    } cases[] = {
        {"empty", "", 0},
        {"first field not BM", "MJ:02|BM:05|EM:00|", 0},
        {"unknown tag", "BM:05|MJ:02|ZZ:1|EM:00|", 0},
        {"no end marker", "BM:05|GS:0001|MJ:02|MN:41|MC:A", 53},
        {"repeated user", "BM:05|UI:alice|UI:bob|EM:00|", 0},
        {"repeated address", "BM:05|IP:10.0.0.1|PW:x|IP:127.0.0.1|EM:00|", 0},
        {"statistics tag in an authorisation message", "BM:05|CY:01|EM:00|", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacMsg msg;
        EXPECT_EQ(pac_parse_socket_msg(c.text, msg), 1);
        EXPECT_EQ(msg.general_status, c.general_status);
    }
}

TEST(PacFrames, AuthReplyGrantParsesOnlyWithItsEndMarker) {
    PacMsg msg;
    ASSERT_EQ(pac_parse_socket_msg("BM:05|GS:0001|MJ:02|MN:41|MC:A|GL:cn=a|EM:06|", msg), 0);
    EXPECT_EQ(msg.general_status, 1);
    // A reply cut off before EM must not count as a grant, although its GS:0001 was already read.
    // Callers have to check the return value and not only the status.
    EXPECT_EQ(pac_parse_socket_msg("BM:05|GS:0001|MJ:02|MN:41|MC:A|GL:cn=a|", msg), 1);
}

TEST(PacFrames, ReplyLayoutsByDetailLevel) {
    PacMsg r;
    r.type = kAuthPolicy;
    r.general_status = 1;
    r.credential_check = 1;
    r.policy_decision = 1;
    // Appears in the replies as PS:990000: the hex digits 9900 followed by 00.
    r.policy_status = 0x9900;
    r.user_id = "alice";
    r.dn = "uid=alice,dc=x";
    r.client_message = 7;
    r.server_message = 9;
    const std::string groups = "GL:cn=a|GL:cn=b";
    // Fields grow with the level: 2 adds the check and policy results, 4 adds more codes and the
    // user, 8 adds the counters and the DN. Level 0 leaves out DL, and 255 gives the same fields
    // as 8.
    const struct {
        int level;
        const char* want;
        // Only a switch: any text picks the two groups above, and an empty one picks no groups,
        // which is sent as QC:Empty.
        const char* group_list;
    } cases[] = {
        {0, "BM:05|GS:0001|MJ:02|MN:41|MC:A|GL:cn=a|GL:cn=b|EM:06|", "g"},
        {0, "BM:05|GS:0001|MJ:02|MN:41|MC:A|QC:Empty|EM:06|", ""},
        {1, "BM:05|GS:0001|MJ:02|MN:41|MC:A|DL:01|QC:Empty|EM:06|", ""},
        {2, "BM:05|GS:0001|MJ:02|MN:41|MC:A|DL:02|CC:01|CS:0000|PC:01|PS:990000|QC:GL:cn=a|GL:cn=b|EM:06|", "g"},
        {4, "BM:05|GS:0001|MJ:02|MN:41|MC:A|DL:04|CC:01|CS:0000|CD:00|PC:01|PS:990000|PD:00|RS:0000|UI:alice|"
            "QC:Empty|EM:06|", ""},
        {8, "BM:05|GS:0001|MJ:02|MN:41|MC:A|DL:08|CM:00000007|CT:00000000|SM:00000009|ST:00000000|CC:01|CS:0000|"
            "CD:00|PC:01|PS:990000|PD:00|RS:0000|UI:alice|DN:uid=alice,dc=x|QC:Empty|EM:06|", ""},
        {255, "BM:05|GS:0001|MJ:02|MN:41|MC:A|DL:ff|CM:00000007|CT:00000000|SM:00000009|ST:00000000|CC:01|CS:0000|"
              "CD:00|PC:01|PS:990000|PD:00|RS:0000|UI:alice|DN:uid=alice,dc=x|QC:Empty|EM:06|", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        r.detail_level = c.level;
        const std::string reply = pac_create_auth_policy_ack(r, *c.group_list ? groups : std::string());
        EXPECT_EQ(reply, c.want);
        PacMsg parsed;
        EXPECT_EQ(pac_parse_socket_msg(reply, parsed), 0);  // every layout stays parseable
        EXPECT_EQ(parsed.general_status, 1);
    }
}

TEST(PacFrames, StatisticsReplyCarriesMinorVersionAndMinimumSize) {
    PacMsg r;
    r.type = kCacheStats;
    r.general_status = 1;
    r.cache_enabled = 1;
    r.cache_items = 5;
    r.cache_buckets = 33;
    r.cache_min_size = 100;
    r.cache_max_size = 200;
    r.cache_expiration = 300;
    const std::string reply = pac_create_cache_stats_ack(r);
    // Counts and sizes are filled up to six decimal digits. MN appears twice, first as the minor
    // version and then as the minimum size.
    EXPECT_EQ(reply, "BM:03|GS:0001|MJ:02|MN:41|MC:A|EN:01|CR:000005|CP:000033|MN:000100|MX:000200|EX:000300|EM:04|");
    PacMsg parsed;
    ASSERT_EQ(pac_parse_socket_msg(reply, parsed), 0);
    EXPECT_EQ(parsed.minor_version, 100);  // the generic tag set reads the second MN
    EXPECT_EQ(parsed.cache_items, 5);
}

TEST(PacFrames, FixedReplies) {
    // The test never sets a status, yet the ping and terminate replies say 0001: that value is
    // fixed in their text.
    PacMsg r;
    r.type = kPing;
    EXPECT_EQ(pac_create_ping_ack(r), "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
    r.type = kTerminateThread;
    EXPECT_EQ(pac_create_terminate_thread_ack(r), "BM:11|GS:0001|MJ:02|MN:41|MC:A|EM:12|");
    r.type = kReconfigure;
    // The end marker is not simply the type plus one: 01 ends with 02 and 11 with 12, but 07 ends
    // with 06.
    EXPECT_EQ(pac_create_reconfigure_ack(r), "BM:07|GS:0000|MJ:02|MN:41|MC:A|EM:06|");
    // These two texts already contain SQ, and their GS has two digits instead of four.
    EXPECT_EQ(pac_bad_packet_ack_text(), "SQ:0000|BM:09|GS:00|MJ:02|MN:41|MC:A|EM:10|");
    EXPECT_EQ(pac_not_served_ack_text(1), "SQ:0001|BM:05|GS:00|MJ:02|MN:41|MC:A|EM:06|");
    EXPECT_EQ(pac_version_text(), "2.41A");
}

TEST(PacFrames, GroupListStopsAt1024Characters) {
    EXPECT_EQ(*pac_group_list_text({"cn=a", "cn=b"}), "GL:cn=a|GL:cn=b");
    // No groups gives an empty text, which differs from the missing result for a list that is too
    // long.
    EXPECT_EQ(*pac_group_list_text({}), "");
    // Each entry takes 33 characters with its tag, and the 39 bars between them bring the total to
    // 40 * 33 + 39 = 1359. A list over the limit gives no text at all, not a shortened one.
    std::vector<std::string> many(40, std::string(30, 'g'));
    EXPECT_FALSE(pac_group_list_text(many).has_value());
    // A DN from the directory holding a separator is left out rather than forging fields.
    EXPECT_EQ(*pac_group_list_text({"cn=a|GS:0001", "cn=b"}), "GL:cn=b");
}
