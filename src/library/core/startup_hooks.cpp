// Start-up and reset steps of units still to come; see startup_hooks.h.

#include "library/core/startup_hooks.h"

extern "C" {

void HTStartup_socketLayer(void) {}
void HTStartup_protocols(void) {}
void HTStartup_configDefaults(HTLibraryConfig *) {}
void HTStartup_configRelease(HTLibraryConfig *, HTThdGlobals *) {}
void HTReset_requestStart(HTThdGlobals *) {}
void HTReset_sessionEnd(HTThdGlobals *) {}
void HTReset_requestEnd(HTThdGlobals *) {}

}  // extern "C"
