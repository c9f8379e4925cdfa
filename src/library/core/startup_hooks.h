#pragma once
/* The steps that units still to come add to the library's start-up and to
 * the per-thread SESSION and REQUEST resets. Each hook does nothing until its
 * unit fills it in library/core/startup_hooks.cpp:
 *   HTStartup_socketLayer        the socket layer (start-up step 2)
 *   HTStartup_protocols          HTAccessInit, the application table and the
 *                                Gopher gateway's selector table (step 7)
 *   HTStartup_configDefaults     defaults of later units in HTLibraryConfig_init
 *   HTStartup_configRelease      what HTLibraryConfig_delete releases for them
 *   HTReset_requestStart         response header stack and server preference
 *   HTReset_sessionStart         the origin connection left from an earlier session
 *   HTReset_sessionEnd           the thread's FTP session and its origin connection
 *   HTReset_requestEnd           the response header stack
 *   HTReset_threadEnd            the origin connection a thread still holds */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

void HTStartup_socketLayer(void);
void HTStartup_protocols(void);
void HTStartup_configDefaults(HTLibraryConfig *config);
void HTStartup_configRelease(HTLibraryConfig *config, HTThdGlobals *record);
void HTReset_requestStart(HTThdGlobals *record);
void HTReset_sessionStart(HTThdGlobals *record);
void HTReset_sessionEnd(HTThdGlobals *record);
void HTReset_requestEnd(HTThdGlobals *record);
void HTReset_threadEnd(HTThdGlobals *record);

HT_END_DECLS
