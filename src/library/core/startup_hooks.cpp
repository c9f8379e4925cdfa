// Start-up and reset steps of the later units; see startup_hooks.h.

#include "library/core/startup_hooks.h"

#include <cstring>

#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/ftp/ftp.h"
#include "library/file/local_file.h"
#include "library/file/negotiation.h"
#include "library/file/suffixes.h"
#include "library/gopher/gopher.h"
#include "library/http/forwarder.h"
#include "library/net/socket.h"
#include "library/net/socks.h"
#include "library/request/request.h"
#include "library/request/server_pref.h"
#include "library/stream/response_status.h"

extern "C" {

// The socket queue is made by the program (HTSocketQueue_init) or on first use.
void HTStartup_socketLayer(void) { sock_init(); }
void HTStartup_protocols(void) {
    HTAccessInit();
    go_init_acceptable();
}
void HTStartup_configDefaults(HTLibraryConfig *config) {
    Socks_init(config);
    HTSuffix_configDefaults(config);
}
void HTStartup_configRelease(HTLibraryConfig *config, HTThdGlobals *) {
    Socks_free(config);
    HTSuffix_freeTable(config);
    HTClient_clearList(config);
    HTClearWelcomes(config);
    HTClearIcons(config);
    HTFileRoot_clear(config);
}

void HTReset_requestStart(HTThdGlobals *record) {
    HTStreamStackStatus_init(record);
    utilServerPref_initialize(record);
}

// A thread's origin connection serves one client session: it never carries
// over to the next client, and is closed when the session or the thread ends.
void HTReset_threadEnd(HTThdGlobals *record) {
    // The last request's client connection is no longer this thread's to touch.
    record->request.client_connection = nullptr;
    HTOrigin_close(record);
}
void HTReset_sessionStart(HTThdGlobals *record) {
    HTReset_threadEnd(record);
    std::memset(&record->origin, 0, sizeof record->origin);
}
void HTReset_sessionEnd(HTThdGlobals *record) {
    HTFTP_disable_session(record);
    HTOrigin_close(record);
}
void HTReset_requestEnd(HTThdGlobals *record) {
    HTStreamStackStatus_clear(record);
    record->request.current_client = nullptr;
}

}  // extern "C"
