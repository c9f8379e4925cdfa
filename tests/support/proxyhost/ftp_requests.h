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

// The FTP sessions of a client connection live as long as the connection:
// while it waits in the poll threads they are kept with it (the worker's
// session ends, and another worker may take the connection up), given back
// to the record that serves it next, and ended when it closes.
void ParkFtpSessions(SessionInfo *connection, HTThdGlobals *record);
void ResumeFtpSessions(SessionInfo *connection, HTThdGlobals *record);
// record may be null (a poll thread has none).
void EndFtpSessions(SessionInfo *connection, HTThdGlobals *record);

// An HTTP date (RFC 1123, RFC 850 or asctime form) as seconds, 0 when it is none.
time_t ParseHttpDate(const std::string &text);

}  // namespace proxyhost
