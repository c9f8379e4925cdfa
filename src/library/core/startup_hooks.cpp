// Start-up and reset steps of the later units; see startup_hooks.h.

#include "library/core/startup_hooks.h"

#include "library/net/socket.h"
#include "library/net/socks.h"
#include "library/request/request.h"
#include "library/request/server_pref.h"
#include "library/stream/response_status.h"

extern "C" {

// The socket queue is made by the program (HTSocketQueue_init) or on first use.
void HTStartup_socketLayer(void) { sock_init(); }
void HTStartup_protocols(void) { HTAccessInit(); }
void HTStartup_configDefaults(HTLibraryConfig *config) { Socks_init(config); }
void HTStartup_configRelease(HTLibraryConfig *config, HTThdGlobals *) { Socks_free(config); }

void HTReset_requestStart(HTThdGlobals *record) {
    HTStreamStackStatus_init(record);
    utilServerPref_initialize(record);
}

void HTReset_sessionEnd(HTThdGlobals *) {}
void HTReset_requestEnd(HTThdGlobals *record) { HTStreamStackStatus_clear(record); }

}  // extern "C"
