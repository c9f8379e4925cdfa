#pragma once
// The request variables the plug-in reads through the proxy's extraction call.
#include <optional>
#include <string>
#include <vector>

namespace acl {

inline constexpr std::size_t kFirstUrlBuffer = 512;
inline constexpr int kUrlBufferTries = 10;  // the last with 262144 bytes

// 0 and the value in a buffer of buffer_size bytes; the extraction's code otherwise
// (6: the buffer is too small).
long paczal_extract(void* handle, const char* name, std::size_t buffer_size, std::string& value);
// The request's ORIGINAL_URL in a buffer that doubles while the proxy says it is too
// small; 0, or the failing code after message 76 (56 when memory runs out).
long pac_extract_url(void* handle, std::string& url);

// The QoS group text of a group list: per DN the value of its first component (after
// the first "=", up to a ",", newline or tab) as one length byte and the value.
// Message 52 and nullopt for an empty value or a text beyond the limit.
std::optional<std::string> paczal_auth_set_qos_string(const std::vector<std::string>& groups, std::size_t limit);
// With the QoS flag on: QOSUSER becomes the user and QOSGROUP the group text.
void paczal_auth_set_qos_info(void* handle, int qos_flag, const std::vector<std::string>& groups,
                              const std::string& user);

}  // namespace acl
