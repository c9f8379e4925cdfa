#pragma once
// What the host does for ftp: URLs: the request headers the FTP gateway
// reads (If-Modified-Since, Authorization), the host's converter before its
// bodies, and the options of the gateway (--methods, --ftp-timeout).

#include <optional>
#include <string>

#include "file_requests.h"
#include "options.h"

namespace proxyhost {

bool IsFtpUrl(const std::string &url);
void PrepareFtpRequest(HTRequest *request, const HeaderLines &headers, HTThdGlobals *record);

// An FTP option: nullopt when name is none, else "" or why its value is refused.
std::optional<std::string> ParseFtpOption(const std::string &name, const std::string &text, Options &options);
// Enables the methods of --methods and sets the data wait of --ftp-timeout.
void ApplyFtpOptions(const Options &options);

// An HTTP date (RFC 1123, RFC 850 or asctime form) as seconds, 0 when it is none.
time_t ParseHttpDate(const std::string &text);

}  // namespace proxyhost
