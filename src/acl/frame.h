#pragma once
// Messages between the proxy plug-in, the administration tool and the daemon:
// "|"-separated "TG:value" fields carried in 512-byte frames. Pure codec: no I/O.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acl {

inline constexpr int kPacMajorVersion = 2;
inline constexpr int kPacMinorVersion = 41;
inline constexpr char kPacVersionLetter = 'A';
inline constexpr const char* kPacBanner = "Pac 10/08/2001";
inline constexpr std::size_t kPacFrameSize = 512;
inline constexpr std::size_t kPacGroupListLimit = 1024;
// A request may announce at most this many frames (the longest URL the plug-in
// extracts, 262144 bytes, needs 513).
inline constexpr int kPacMaxFrameCount = 600;

std::string pac_version_text();  // "2.41A"

enum PacMsgType {
    kPing = 1, kPingAck = 2, kCacheStats = 3, kCacheStatsAck = 4, kAuthPolicy = 5, kAuthPolicyAck = 6,
    kReconfigure = 7, kBadPacket = 9, kBadPacketAck = 10, kTerminateThread = 11, kTerminateThreadAck = 12,
};

// Parser tag numbers.
enum PacTag {
    kTagUnknown = 0, kTagBM = 1, kTagMJ, kTagMN, kTagMC, kTagRC, kTagDL, kTagDN, kTagCM, kTagCT, kTagSM, kTagST,
    kTagUI, kTagPW, kTagIP, kTagHN, kTagGS, kTagCC, kTagCS, kTagCD, kTagPC, kTagPS, kTagPD, kTagRS, kTagUR,
    kTagQC, kTagGL, kTagCY, kTagEN, kTagMX = 30, kTagEX, kTagLA, kTagCR, kTagCP, kTagStatsCS, kTagEM,
};

struct PacMsg {
    int type = 0;
    int detail_level = 0;
    int major_version = 0;
    int minor_version = 0;
    char version_letter = 0;
    int general_status = 0;
    int credential_check = 0;
    int credential_status = 0;
    int credential_cached = 0;
    int policy_decision = 0;
    int policy_status = 0;
    int policy_index = 0;
    int policy_cached = 0;
    int ldap_result = 0;
    int qos = 0;
    unsigned client_message = 0;
    unsigned client_thread = 0;
    unsigned server_message = 0;
    unsigned server_thread = 0;
    std::optional<std::string> user_id;
    // Views into the received text; valid while that buffer lives.
    std::optional<std::string_view> password;
    std::optional<std::string_view> ip_address;
    std::optional<std::string_view> host_name;
    std::optional<std::string_view> url;
    std::string dn;
    std::vector<std::string> groups;
    std::string qos_text;  // a reply's QC text (group list or "Empty")
    int cache_type = 0;
    int cache_enabled = 0;
    int cache_min_size = 0;
    int cache_max_size = 0;
    int cache_expiration = 0;
    int cache_la = 0;
    int cache_items = 0;
    int cache_buckets = 0;
    int cache_status = 0;
};

PacTag pac_lookup_msg_generic_tag(std::string_view field);
PacTag pac_lookup_msg_auth_tag(std::string_view field);
PacTag pac_lookup_msg_cache_stats_tag(std::string_view field);

// 0 when the message ended with EM, 1 otherwise. A tag that repeats (other than GL,
// and MN in a statistics message) fails the parse.
int pac_parse_socket_msg(std::string_view text, PacMsg& msg);

// Frame count of a request text that carries its SQ field.
int pac_frame_count(std::size_t request_length);
// The bytes to send for a request: SQ x 512 zero-filled, except that the last
// frame is cut after the text.
std::vector<std::string> pac_split_frames(const std::string& request_text);

// Request builders (clients). They refuse values that hold a field separator.
struct AuthRequest {
    int detail_level = 0;
    std::string user;
    std::string password;
    std::string ip_address;
    std::string host_name;
    int qos = 0;
    std::string url;
    unsigned client_message = 0;
    unsigned client_thread = 0;
};
std::optional<std::string> paczal_package_auth_info(const AuthRequest& request);
std::string pac_build_simple_request(int type);  // ping, reconfigure, terminate thread
std::string pac_build_cache_stats_request(int cache);

// Reply builders (daemon).
std::string pac_create_ping_ack(const PacMsg& request);
std::string pac_create_reconfigure_ack(const PacMsg& request);
std::string pac_create_terminate_thread_ack(const PacMsg& request);
std::string pac_create_cache_stats_ack(const PacMsg& request);
std::string pac_create_auth_policy_ack(const PacMsg& request, const std::string& group_list);
std::string pac_bad_packet_ack_text();
std::string pac_not_served_ack_text(int frames_expected);

// "GL:a|GL:b" within kPacGroupListLimit characters; nullopt when it would not fit.
std::optional<std::string> pac_group_list_text(const std::vector<std::string>& groups);

// True when a value can travel as one field.
bool pac_value_is_field_safe(std::string_view value);

}  // namespace acl
