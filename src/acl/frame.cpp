/*
 * Turns field text into PacMsg records and back, and cuts requests into frames. On the way in,
 * split_fields cuts the text, the tables map the first two letters of a field to a tag, and
 * store_field converts the value. On the way out, the builders print their fields through format.
 * Request builders put the frame count SQ in front, but the parser wants BM first, so SQ has to be
 * removed before parsing. Number bases are fixed per tag in store_field, so a changed output
 * format has to be checked there too. Nothing is remembered between calls.
 */
#include "acl/frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace acl {
namespace {

struct TagName {
    const char* name;
    PacTag tag;
};

const TagName kGenericTags[] = {
    {"BM", kTagBM}, {"MJ", kTagMJ}, {"MN", kTagMN}, {"MC", kTagMC}, {"DL", kTagDL}, {"CM", kTagCM},
    {"CT", kTagCT}, {"SM", kTagSM}, {"ST", kTagST}, {"GS", kTagGS}, {"EM", kTagEM},
};
const TagName kAuthTags[] = {
    {"CC", kTagCC}, {"CS", kTagCS}, {"CD", kTagCD}, {"DN", kTagDN}, {"GL", kTagGL}, {"HN", kTagHN},
    {"IP", kTagIP}, {"PC", kTagPC}, {"PS", kTagPS}, {"PD", kTagPD}, {"PW", kTagPW}, {"QC", kTagQC},
    {"RC", kTagRC}, {"RS", kTagRS}, {"UI", kTagUI}, {"UR", kTagUR},
};
// CS also stands in kAuthTags with another meaning; the message type decides which of the two
// tables is searched.
const TagName kStatsTags[] = {
    {"CY", kTagCY}, {"CR", kTagCR}, {"CP", kTagCP}, {"CS", kTagStatsCS},
    {"LA", kTagLA}, {"EN", kTagEN}, {"MX", kTagMX}, {"EX", kTagEX},
};

// Only the first two characters are compared, so the character after the tag is not checked. A
// field shorter than two characters is unknown.
template <std::size_t N>
PacTag lookup(const TagName (&table)[N], std::string_view field) {
    if (field.size() < 2) return kTagUnknown;
    for (const TagName& entry : table)
        if (field.compare(0, 2, entry.name) == 0) return entry.tag;
    return kTagUnknown;
}

// Skips the two tag letters and the colon. Later colons stay in the value, and a bare "UI:" gives
// an empty one.
std::string_view value_of(std::string_view field) { return field.size() > 3 ? field.substr(3) : std::string_view{}; }

// strtol needs a terminating zero, which a view into the message does not have, hence the copy.
// Text without leading digits gives 0.
long read_number(std::string_view value, int base) {
    std::string copy(value);
    return std::strtol(copy.c_str(), nullptr, base);
}
unsigned read_unsigned_hex(std::string_view value) {
    std::string copy(value);
    return static_cast<unsigned>(std::strtoul(copy.c_str(), nullptr, 16));
}

bool is_field_separator(char c) { return c == '|' || c == '\t' || c == '\n'; }

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Runs one step past the end so that a last field without a closing separator is still taken.
    // Empty fields are dropped: "|BM:05||MJ:02|" gives two fields.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_field_separator(text[i])) continue;
        if (i > start) fields.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return fields;
}

// A statistics reply carries MN twice, first as minor version and then as minimum size, so the
// duplicate check has to let it pass.
bool tag_may_repeat(PacTag tag, bool statistics) { return tag == kTagGL || (statistics && tag == kTagMN); }

void store_field(PacTag tag, std::string_view value, PacMsg& msg) {
    switch (tag) {
        case kTagMJ: msg.major_version = static_cast<int>(read_number(value, 10)); break;
        case kTagMN: msg.minor_version = static_cast<int>(read_number(value, 10)); break;
        case kTagMC: msg.version_letter = value.empty() ? 0 : value[0]; break;
        // Read as unsigned because the request builder prints it that way: level -1 travels as
        // "ffffffff" and comes back as -1.
        case kTagDL: msg.detail_level = static_cast<int>(read_unsigned_hex(value)); break;
        case kTagCM: msg.client_message = read_unsigned_hex(value); break;
        case kTagCT: msg.client_thread = read_unsigned_hex(value); break;
        case kTagSM: msg.server_message = read_unsigned_hex(value); break;
        case kTagST: msg.server_thread = read_unsigned_hex(value); break;
        case kTagGS: msg.general_status = static_cast<int>(read_number(value, 16)); break;
        case kTagUI: msg.user_id = std::string(value); break;
        case kTagPW: msg.password = value; break;
        case kTagIP: msg.ip_address = value; break;
        case kTagHN: msg.host_name = value; break;
        case kTagUR: msg.url = value; break;
        // QC is a number in a request but text in a reply, so both forms are kept. The number
        // means nothing for a reply: "Empty" reads as hexadecimal E, 14.
        case kTagQC:
            msg.qos = static_cast<int>(read_number(value, 16));
            msg.qos_text = std::string(value);
            break;
        case kTagGL: msg.groups.emplace_back(value); break;
        case kTagCC: msg.credential_check = static_cast<int>(read_number(value, 16)); break;
        case kTagCS: msg.credential_status = static_cast<int>(read_number(value, 16)); break;
        case kTagCD: msg.credential_cached = static_cast<int>(read_number(value, 16)); break;
        case kTagPC: msg.policy_decision = static_cast<int>(read_number(value, 16)); break;
        case kTagPS:
            // status in four hexadecimal digits, then the list index in two decimal digits
            msg.policy_status = static_cast<int>(read_number(value.substr(0, 4), 16));
            // "003805" gives status 0x38 and index 5; a value of four digits or fewer has no index
            // and gives 0.
            msg.policy_index = value.size() > 4 ? static_cast<int>(read_number(value.substr(4), 10)) : 0;
            break;
        case kTagPD: msg.policy_cached = static_cast<int>(read_number(value, 16)); break;
        case kTagRS: msg.ldap_result = static_cast<int>(read_number(value, 16)); break;
        // Accepted so that the message parses, but its value is dropped.
        case kTagRC: break;
        case kTagDN: msg.dn = std::string(value); break;
        case kTagCY: msg.cache_type = static_cast<int>(read_number(value, 10)); break;
        case kTagEN: msg.cache_enabled = static_cast<int>(read_number(value, 10)); break;
        case kTagMX: msg.cache_max_size = static_cast<int>(read_number(value, 10)); break;
        case kTagEX: msg.cache_expiration = static_cast<int>(read_number(value, 10)); break;
        case kTagLA: msg.cache_la = static_cast<int>(read_number(value, 10)); break;
        case kTagCR: msg.cache_items = static_cast<int>(read_number(value, 10)); break;
        case kTagCP: msg.cache_buckets = static_cast<int>(read_number(value, 10)); break;
        case kTagStatsCS: msg.cache_status = static_cast<int>(read_number(value, 10)); break;
        default: break;
    }
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    // The measuring call uses up its argument list, so it works on a copy and leaves the original
    // for the real print.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    std::vsnprintf(out.data(), out.size() + 1, pattern, arguments);
    va_end(arguments);
    return out;
}

std::string version_fields(int type) {
    return format("BM:%02d|MJ:%02d|MN:%02d|MC:%c", type, kPacMajorVersion, kPacMinorVersion, kPacVersionLetter);
}

// BM repeats the type of the request and EM carries the type of the reply, so a ping is answered
// with BM:01 and EM:02. Requests end with EM:00 instead.
std::string status_reply(const PacMsg& request, int status, int end_marker) {
    return format("BM:%02d|GS:%04d|MJ:%02d|MN:%02d|MC:%c|EM:%02d|", request.type, status, kPacMajorVersion,
                  kPacMinorVersion, kPacVersionLetter, end_marker);
}

// Reply values come from the directory and the request; one holding a separator is
// replaced so that it cannot add fields of its own.
std::string reply_safe(std::string_view value, const char* replacement) {
    return pac_value_is_field_safe(value) ? std::string(value) : std::string(replacement);
}

}  // namespace

std::string pac_version_text() { return format("%d.%02d%c", kPacMajorVersion, kPacMinorVersion, kPacVersionLetter); }

PacTag pac_lookup_msg_generic_tag(std::string_view field) { return lookup(kGenericTags, field); }
PacTag pac_lookup_msg_auth_tag(std::string_view field) { return lookup(kAuthTags, field); }
PacTag pac_lookup_msg_cache_stats_tag(std::string_view field) { return lookup(kStatsTags, field); }

// The record is cleared first, so a reused one keeps nothing from an earlier message. On failure
// it holds the fields stored up to that point. The views in it point into the given text.
int pac_parse_socket_msg(std::string_view text, PacMsg& msg) {
    msg = PacMsg{};
    const std::vector<std::string_view> fields = split_fields(text);
    if (fields.empty() || pac_lookup_msg_generic_tag(fields[0]) != kTagBM) return 1;
    msg.type = static_cast<int>(read_number(value_of(fields[0]), 10));
    const bool statistics = msg.type == kCacheStats;
    bool seen[kTagEM + 1] = {};
    seen[kTagBM] = true;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        // Generic tags are tried first, so MN is always the generic tag, even among statistics
        // fields.
        PacTag tag = pac_lookup_msg_generic_tag(fields[i]);
        if (tag == kTagUnknown)
            tag = statistics ? pac_lookup_msg_cache_stats_tag(fields[i]) : pac_lookup_msg_auth_tag(fields[i]);
        if (tag == kTagUnknown) return 1;
        // Whatever follows EM is ignored.
        if (tag == kTagEM) return 0;
        if (seen[tag] && !tag_may_repeat(tag, statistics)) return 1;
        seen[tag] = true;
        store_field(tag, value_of(fields[i]), msg);
    }
    // The text ran out before EM. This is the one failure that sets a status itself; the others
    // leave whatever was parsed so far.
    msg.general_status = 53;
    return 1;
}

// Leaves at least 36 bytes of the announced frames unused: 476 bytes give 511 / 512 + 1 = 1 frame,
// while 477 give 512 / 512 + 1 = 2.
int pac_frame_count(std::size_t request_length) {
    return static_cast<int>((request_length + 35) / kPacFrameSize) + 1;
}

std::vector<std::string> pac_split_frames(const std::string& request_text) {
    int count = 1;
    // atoi stops at the "|" after the digits. A text without SQ, or with a count below 1, is
    // handled as one frame.
    if (request_text.compare(0, 3, "SQ:") == 0) count = std::atoi(request_text.c_str() + 3);
    if (count < 1) count = 1;
    std::string buffer(static_cast<std::size_t>(count) * kPacFrameSize, '\0');
    std::memcpy(buffer.data(), request_text.data(), std::min(request_text.size(), buffer.size()));
    std::vector<std::string> frames;
    for (int i = 0; i + 1 < count; ++i) frames.push_back(buffer.substr(i * kPacFrameSize, kPacFrameSize));
    const std::size_t last_start = static_cast<std::size_t>(count - 1) * kPacFrameSize;
    if (count == 1) {
        frames.push_back(buffer);  // one-frame requests always travel as a full frame
    } else if (request_text.size() > last_start) {
        // The tail goes out unpadded. For 1000 bytes the count is 2, and 488 bytes follow the
        // first 512. For 500 bytes the count is also 2, but the text ends inside the first frame
        // and no second one is added.
        frames.push_back(request_text.substr(last_start));
    }
    return frames;
}

// Refuses the separators split_fields cuts at, and the zero byte, which could not be told from
// frame padding. Colons are allowed, so URLs pass.
bool pac_value_is_field_safe(std::string_view value) {
    for (char c : value)
        if (is_field_separator(c) || c == '\0') return false;
    return true;
}

// Gives no request at all when one of the five text values would break the field layout; nothing
// is escaped or shortened.
std::optional<std::string> paczal_package_auth_info(const AuthRequest& r) {
    for (const std::string* value : {&r.user, &r.password, &r.ip_address, &r.host_name, &r.url})
        if (!pac_value_is_field_safe(*value)) return std::nullopt;
    std::string versions = version_fields(kAuthPolicy) + format("|DL:%02x", static_cast<unsigned>(r.detail_level));
    // Message and thread numbers travel only for levels outside 0 to 8; the server's two are sent
    // as 0. For level 8 the reply still has these fields, with the client numbers at 0.
    if (r.detail_level < 0 || r.detail_level > 8)
        versions += format("|CM:%08x|CT:%08x|SM:%08x|ST:%08x", r.client_message, r.client_thread, 0u, 0u);
    const std::string body = "|" + versions + "|UI:" + r.user + "|PW:" + r.password + "|IP:" + r.ip_address +
                             "|HN:" + r.host_name + format("|QC:%02d", r.qos) + "|UR:" + r.url + "|EM:00|";
    // The count has to cover its own field, whose 7 characters are not yet in the body.
    const std::size_t length = 7 + body.size();  // "SQ:nnnn" and the rest
    return format("SQ:%04d", pac_frame_count(length)) + body;
}

std::string pac_build_simple_request(int type) { return "SQ:0001|" + version_fields(type) + "|EM:00|"; }

std::string pac_build_cache_stats_request(int cache) {
    return "SQ:0001|" + version_fields(kCacheStats) + format("|CY:%02d|EM:00|", cache);
}

std::string pac_create_ping_ack(const PacMsg& request) { return status_reply(request, 1, kPingAck); }

// PacMsgType has no reply type for a reconfiguration, so EM carries 06 as for an authorization
// reply; BM:07 tells the two apart. The caller sets general_status beforehand.
std::string pac_create_reconfigure_ack(const PacMsg& request) {
    return status_reply(request, request.general_status, kAuthPolicyAck);
}

std::string pac_create_terminate_thread_ack(const PacMsg& request) {
    return status_reply(request, 1, kTerminateThreadAck);
}

std::string pac_create_cache_stats_ack(const PacMsg& r) {
    // The second MN is the cache's minimum size. Sizes and counts are printed in decimal because
    // store_field reads them in base 10.
    return format("BM:%02d|GS:%04x|MJ:%02d|MN:%02d|MC:%c|EN:%02d|CR:%06d|CP:%06d|MN:%06d|MX:%06d|EX:%06d|EM:%02d|",
                  r.type, static_cast<unsigned>(r.general_status), kPacMajorVersion, kPacMinorVersion,
                  kPacVersionLetter, r.cache_enabled, r.cache_items, r.cache_buckets, r.cache_min_size,
                  r.cache_max_size, r.cache_expiration, kCacheStatsAck);
}

// The detail level picks one of five layouts, each higher one telling more. group_list goes in
// unchecked, so it has to come from pac_group_list_text or keep to the same form.
std::string pac_create_auth_policy_ack(const PacMsg& r, const std::string& group_list) {
    const unsigned gs = static_cast<unsigned>(r.general_status);
    const std::string head = format("BM:%02d|GS:%04x|MJ:%02d|MN:%02d|MC:%c|", r.type, gs, kPacMajorVersion,
                                    kPacMinorVersion, kPacVersionLetter);
    const std::string qc = group_list.empty() ? "Empty" : group_list;
    const unsigned dl = static_cast<unsigned>(r.detail_level);
    const unsigned ps = static_cast<unsigned>(r.policy_status);
    const std::string user = reply_safe(r.user_id.value_or(""), "");
    if (r.detail_level == 0) {
        // Without groups the field stays a known tag, so that the reply parses.
        const std::string groups = group_list.empty() ? std::string("QC:Empty") : group_list;
        return head + groups + format("|EM:%02d|", kAuthPolicyAck);
    }
    // From here up the list follows "QC:", so the first group becomes part of that field:
    // "QC:GL:a|GL:b" parses back as qos_text "GL:a" with only "b" in groups. At level 0 both land
    // in groups.
    if (r.detail_level == 1) return head + format("DL:%02x|QC:", dl) + qc + format("|EM:%02d|", kAuthPolicyAck);
    if (r.detail_level == 2 || r.detail_level == 3)
        return head +
               format("DL:%02x|CC:%02d|CS:%04x|PC:%02d|PS:%04x%02d|QC:", dl, r.credential_check,
                      static_cast<unsigned>(r.credential_status), r.policy_decision, ps, r.policy_index) +
               qc + format("|EM:%02d|", kAuthPolicyAck);
    if (r.detail_level >= 4 && r.detail_level <= 7)
        return head +
               format("DL:%02x|CC:%02x|CS:%04x|CD:%02d|PC:%02x|PS:%04x%02d|PD:%02d|RS:%04x|UI:", dl,
                      static_cast<unsigned>(r.credential_check), static_cast<unsigned>(r.credential_status),
                      r.credential_cached, static_cast<unsigned>(r.policy_decision), ps, r.policy_index,
                      r.policy_cached, static_cast<unsigned>(r.ldap_result)) +
               user + "|QC:" + qc + format("|EM:%02d|", kAuthPolicyAck);
    // Reached by level 8 and up and also by negative levels, which fail each test above.
    return head +
           format("DL:%02x|CM:%08x|CT:%08x|SM:%08x|ST:%08x|CC:%02x|CS:%04x|CD:%02d|PC:%02x|PS:%04x%02d|PD:%02x|RS:%04x|UI:",
                  dl, r.client_message, r.client_thread, r.server_message, r.server_thread,
                  static_cast<unsigned>(r.credential_check), static_cast<unsigned>(r.credential_status),
                  r.credential_cached, static_cast<unsigned>(r.policy_decision), ps, r.policy_index,
                  static_cast<unsigned>(r.policy_cached), static_cast<unsigned>(r.ldap_result)) +
           user + "|DN:" + reply_safe(r.dn, "Unknown") + "|QC:" + qc + format("|EM:%02d|", kAuthPolicyAck);
}

// Needs no parsed request, so it can answer text that could not be read. Unlike the replies built
// from a PacMsg, it carries its own SQ field.
std::string pac_bad_packet_ack_text() {
    return format("SQ:%04d|BM:%02d|GS:%02d|MJ:%02d|MN:%02d|MC:%c|EM:%02d|", 0, kBadPacket, 0, kPacMajorVersion,
                  kPacMinorVersion, kPacVersionLetter, kBadPacketAck);
}

std::string pac_not_served_ack_text(int frames_expected) {
    return format("SQ:%04d|BM:%02d|GS:%02d|MJ:%02d|MN:%02d|MC:%c|EM:%02d|", frames_expected, kAuthPolicy, 0,
                  kPacMajorVersion, kPacMinorVersion, kPacVersionLetter, kAuthPolicyAck);
}

// The list is given up as a whole rather than cut, so a caller never takes a shortened list for a
// full one. With names of 100 characters the first piece takes 103 and later ones 104: nine make
// 935 and fit, a tenth would make 1039 and gives nullopt. No groups give an empty text, not
// nullopt.
std::optional<std::string> pac_group_list_text(const std::vector<std::string>& groups) {
    std::string text;
    for (const std::string& group : groups) {
        if (!pac_value_is_field_safe(group)) continue;  // a DN that would add fields of its own
        const std::string piece = (text.empty() ? "GL:" : "|GL:") + group;
        if (text.size() + piece.size() > kPacGroupListLimit) return std::nullopt;
        text += piece;
    }
    return text;
}

}  // namespace acl
