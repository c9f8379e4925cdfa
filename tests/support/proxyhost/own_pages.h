#pragma once
// Requests addressed to the host itself: by its own name or by an address
// and port it listens on. A proxy answers them from its own pages and never
// forwards them, or they would come back to it again and again.

#include <string>

#include "host.h"

namespace proxyhost {

// Whether the absolute http URL names this host; client is the connection
// the request came on. An empty host names the host too (origin form
// without Host).
bool AddressedToHost(const std::string &url, HTSocket *client, HTThdGlobals *record);
// The file: URL of the host's own page for url, from --document-root; empty
// when there is none or the path would step out of it.
std::string OwnPageUrl(const std::string &url, HTThdGlobals *record);
// The path and query of an absolute URL ("/" when it has none).
std::string PathOf(const std::string &url);

}  // namespace proxyhost
