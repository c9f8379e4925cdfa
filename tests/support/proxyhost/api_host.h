#pragma once
// The plug-in side of the proxy host: libvorvane loaded with RTLD_GLOBAL, the
// 172 call-backs, plug-in steps, data filters and transmogrifiers, and the
// request records the library reads in place.

#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "vorvane_api.h"
#include "vorvane_records.h"

namespace proxyhost {

// One request line and its headers as the connection read them.
struct PluginRequestHead {
    std::string method, url, version;
    std::vector<std::pair<std::string, std::string>> headers;  // every header, in order
};

// Loads the library and the plug-ins and runs the server-init steps; false
// (with a message on standard error) when something cannot be loaded.
bool PluginHost_start();
bool PluginHost_active();
// Serves one request through the plug-in steps; the connection closes after it.
void PluginHost_serve(const PluginRequestHead &head, SessionInfo *session, HTSocket *socket, HTThdGlobals *record);
// The server-term steps.
void PluginHost_stop();

// The slot table (for the host and for tests that drive the library directly).
void PluginHost_fillTable(HTAPIcallbacks table);
// A request record with its own pool and headers, for tests: free with
// PluginHost_deleteRequest.
HTAPIRequest *PluginHost_newRequest(const PluginRequestHead &head);
void PluginHost_deleteRequest(HTAPIRequest *request);
// The thread's current request (what slot 0's key holds).
void PluginHost_setThreadRequest(HTAPIRequest *request);

}  // namespace proxyhost
