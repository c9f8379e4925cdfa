/*
 * Moves request variables between the proxy and the plug-in: values come in through HTXTRACT, and
 * the QoS user and group text go out through HTSET. A caller's string is assigned only after the
 * extraction reported 0. The group text is built and checked as a whole first, so QOSGROUP is set
 * from a complete text or not at all.
 */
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
    // The forced zero keeps strlen inside the buffer when the value fills it, so buffer_size must
    // be at least 1.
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
            // The continue still runs the doubling step; if the tenth try also gives 6, the loop
            // ends and message 76 reports that code.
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

std::optional<std::string> paczal_auth_set_qos_string(const std::vector<std::string>& groups, std::size_t limit) {
    std::string text;
    for (const std::string& dn : groups) {
        const std::size_t equals = dn.find('=');
        const std::size_t start = equals == std::string::npos ? dn.size() : equals + 1;
        const std::size_t end = std::min(dn.find_first_of(",\n\t", start), dn.size());
        const std::string value = dn.substr(start, end - start);
        // The length has to fit in one byte, hence 255, and the 1 counts that byte. "cn=ab" and
        // "cn=xyz" become a byte 2, "ab", a byte 3 and "xyz": 7 bytes.
        if (value.empty() || value.size() > 255 || text.size() + 1 + value.size() > limit) {
            pac_msg(1, 52);
            return std::nullopt;
        }
        text += static_cast<char>(value.size());
        text += value;
    }
    return text;
}

void paczal_auth_set_qos_info(void* handle, int qos_flag, const std::vector<std::string>& groups,
                              const std::string& user) {
    if (qos_flag == 0) return;
    unsigned long name_length = std::strlen("QOSUSER");
    unsigned long value_length = user.size();
    long rc = 0;
    HTSET(handle, "QOSUSER", &name_length, user.c_str(), &value_length, &rc);
    if (rc != 0) pac_msg(1, 83, user.c_str());
    const auto text = paczal_auth_set_qos_string(groups, kFirstUrlBuffer * 2);
    if (!text) return;
    name_length = std::strlen("QOSGROUP");
    // The terminating zero is counted too, so a text of 7 bytes is passed with length 8.
    value_length = text->size() + 1;
    rc = 0;
    HTSET(handle, "QOSGROUP", &name_length, text->c_str(), &value_length, &rc);
    if (rc != 0) pac_msg(1, 84, text->c_str());
    else pac_msg(6, 34, text->c_str());
}

}  // namespace acl
