#include "ftp_requests.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "library/core/thread_record.h"
#include "library/ftp/ftp.h"

namespace proxyhost {
namespace {

const char *header(const HeaderLines &headers, const char *name) {
    for (const auto &[key, value] : headers)
        if (strcasecmp(key.c_str(), name) == 0) return value.c_str();
    return nullptr;
}

}  // namespace

bool IsFtpUrl(const std::string &url) { return strncasecmp(url.c_str(), "ftp:", 4) == 0; }

time_t ParseHttpDate(const std::string &text) {
    static const char *const forms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
    for (const char *form : forms) {
        struct tm broken = {};
        const char *end = strptime(text.c_str(), form, &broken);
        if (end != nullptr && *end == '\0') return timegm(&broken);
    }
    return 0;
}

void PrepareFtpRequest(HTRequest *request, const HeaderLines &headers, HTThdGlobals *record) {
    PrepareGatewayRequest(request, headers, record);
    if (const char *since = header(headers, "If-Modified-Since")) record->request.outbound_ims = ParseHttpDate(since);
    // Proxy-Authorization is this hop's; only the origin's credentials go on.
    if (const char *credentials = header(headers, "Authorization"))
        request->authorization = HTMemPoolStrdup(credentials, record);
}

std::optional<std::string> ParseFtpOption(const std::string &name, const std::string &text, Options &options) {
    if (name == "--methods") {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(',', start);
            if (end == std::string::npos) end = text.size();
            const std::string item = text.substr(start, end - start);
            start = end + 1;
            if (item.size() < 2 || (item[0] != '+' && item[0] != '-')) return std::string("wants +NAME,-NAME...");
            options.methods.push_back(item);
        }
        return std::string();
    }
    if (name == "--ftp-timeout") {
        char *end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 1 || value > 8640000) return std::string("wants hundredths of a second");
        options.ftp_timeout = static_cast<int>(value);
        return std::string();
    }
    return std::nullopt;
}

void ApplyFtpOptions(const Options &options) {
    for (const std::string &item : options.methods) {
        const int index = HTMethod_enum(item.c_str() + 1);
        if (index == 0) continue;
        if (item[0] == '+') HTMethod_enable(index, 0);
        else HTMethod_disable(index, 0);
    }
    if (options.ftp_timeout > 0) HTFTPTimeOut = options.ftp_timeout;
}

}  // namespace proxyhost
