#include "acl/client/plugin_variables.h"

#include <cstring>
#include <new>
#include <vector>

#include "acl/messages.h"
#include "vorvane_api.h"

namespace acl {

long paczal_extract(void* handle, const char* name, std::size_t buffer_size, std::string& value) {
    std::vector<char> buffer(buffer_size, '\0');
    unsigned long name_length = std::strlen(name);
    unsigned long length = buffer_size;
    long rc = 0;
    HTXTRACT(handle, name, &name_length, buffer.data(), &length, &rc);
    if (rc != 0) return rc;
    buffer.back() = '\0';
    value.assign(buffer.data(), std::min<std::size_t>(length, std::strlen(buffer.data())));
    return 0;
}

long pac_extract_url(void* handle, std::string& url) {
    std::size_t size = kFirstUrlBuffer;
    long rc = 6;
    try {
        for (int attempt = 0; attempt < kUrlBufferTries; ++attempt, size *= 2) {
            std::vector<char> buffer(size, '\0');
            unsigned long name_length = std::strlen("ORIGINAL_URL");
            unsigned long length = size - 4;
            rc = 0;
            HTXTRACT(handle, "ORIGINAL_URL", &name_length, buffer.data(), &length, &rc);
            if (rc == 6) continue;
            if (rc != 0) break;
            url.assign(buffer.data(), strnlen(buffer.data(), size - 4));
            return 0;
        }
    } catch (const std::bad_alloc&) {
        pac_msg(1, 56);
        return 56;
    }
    pac_msg(1, 76, static_cast<int>(rc));
    return rc;
}

}  // namespace acl
