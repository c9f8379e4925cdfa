#pragma once
/* Start-up of the library, the work-thread module registry and the per-thread
 * record.
 *
 * HTInitAll starts the library once per process. Every thread that works in
 * the library carries one HTThdGlobals record (HTInitThd ... HTEndThd); the
 * modules registered with HTWorkThread_addModule run their functions in slot
 * order when such a thread starts (create), starts work in a context (init),
 * ends work (uninit, reverse order) and ends (destroy, reverse order). */

#include <netinet/in.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_MAX_MODULES 10

#define HT_THREAD_ACCEPT 0
#define HT_THREAD_WORKER 1
#define HT_THREAD_LOG 2

#define HT_CONTEXT_SESSION 1
#define HT_CONTEXT_REQUEST 2

typedef HTThdGlobals *(*HTModuleCreate)(int slot, int type, HTThdGlobals *record);
typedef void (*HTModuleDestroy)(int slot, int type, HTThdGlobals *record);
typedef void (*HTModuleInit)(int slot, int type, int context, HTThdGlobals *record);
typedef void (*HTModuleUninit)(int slot, int type, int context, HTThdGlobals *record);

typedef struct HTWorkThreadModule {
    HTModuleCreate create;
    HTModuleDestroy destroy;
    HTModuleInit init;
    HTModuleUninit uninit;
    char *name; /* private copy */
} HTWorkThreadModule;

extern HTWorkThreadModule Functions[HT_MAX_MODULES];
extern int NumFunctions;

/* The two arguments are not used; true on success. */
int HTInitAll(int unused1, int unused2);

HTThdGlobals *HTInitThd(int type);
void HTEndThd(int type, HTThdGlobals *record);

/* The module's slot; an existing name keeps its slot; -1 when all ten are taken. */
int HTWorkThread_addModule(const char *name, HTModuleCreate create, HTModuleDestroy destroy, HTModuleInit init,
                           HTModuleUninit uninit);
HTThdGlobals *HTWorkThread_threadCreate(int type);
void HTWorkThread_threadExit(int type, HTThdGlobals *record);
void HTWorkThread_threadStartWork(int type, int context, HTThdGlobals *record);
void HTWorkThread_threadEndWork(int type, int context, HTThdGlobals *record);
void HTWorkThread_svcThreadStartWork(int type, HTThdGlobals *record);
void HTWorkThread_svcThreadEndWork(int type, HTThdGlobals *record);
const char *HTWorkThread_typeName(int type);
const char *HTWorkThread_contextName(int context);

/* Accessors of the record. */
char *HTClientHost_extract(HTThdGlobals *record);
char *HTServerAddr_extract(HTThdGlobals *record);
void HTClientSocketAddress_extract(HTThdGlobals *record, struct sockaddr_in *out);
void HTServerSocketAddress_extract(HTThdGlobals *record, struct sockaddr_in *out);
int HTErrorInfo_extract(HTThdGlobals *record);
void HTErrorInfo_set(HTThdGlobals *record, int error);
void *HTClientRespHeaders_extract(HTThdGlobals *record);

typedef void (*HTTimerCallback)(void);
void HTTimer_setCallbacks(HTTimerCallback function);
extern HTTimerCallback HTTimer_callback;
void ProfilingSetup(void);

/* The presentation module's slot and the conversion list, empty after start-up. */
extern HTList *HTConversions;

HT_END_DECLS
