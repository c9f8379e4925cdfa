#pragma once
// What the host does for file: URLs before the library loads them: the
// Accept headers onto the request's lists, User-Agent to the client list,
// welcome files and variants for directories and missing files, and the
// converter that puts a status line and headers before a file or listing
// (and before a gateway's answer).

#include <string>
#include <utility>
#include <vector>

#include "weblib.h"

namespace proxyhost {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

bool IsFileUrl(const std::string &url);
void PrepareFileRequest(HTRequest *request, const HeaderLines &headers, HTThdGlobals *record);
// Gateway answers are headed by the same converter, without negotiation.
bool IsGopherUrl(const std::string &url);
void PrepareGatewayRequest(HTRequest *request, const HeaderLines &headers, HTThdGlobals *record);

}  // namespace proxyhost
