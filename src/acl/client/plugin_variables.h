#pragma once
// The request variables the plug-in reads through the proxy's extraction call.
#include <string>

namespace acl {

inline constexpr std::size_t kFirstUrlBuffer = 512;
inline constexpr int kUrlBufferTries = 10;  // the last with 262144 bytes

// 0 and the value in a buffer of buffer_size bytes; the extraction's code otherwise
// (6: the buffer is too small).
long paczal_extract(void* handle, const char* name, std::size_t buffer_size, std::string& value);
// The request's ORIGINAL_URL in a buffer that doubles while the proxy says it is too
// small; 0, or the failing code after message 76 (56 when memory runs out).
long pac_extract_url(void* handle, std::string& url);

}  // namespace acl
