/* A C program on libweblib.so alone: starts the library with tracing into the
 * log named by its first argument, registers a program module, runs one
 * worker thread through its start and end, and prints what the C interface
 * gives back. Built as C from the library's public headers. */

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "library/weblib.h"

static int calls;

static HTThdGlobals *agent_create(int slot, int type, HTThdGlobals *record) {
    (void)slot;
    (void)type;
    ++calls;
    return record;
}
static void agent_destroy(int slot, int type, HTThdGlobals *record) {
    (void)slot;
    (void)type;
    (void)record;
    ++calls;
}
static void agent_init(int slot, int type, int context, HTThdGlobals *record) {
    (void)slot;
    (void)type;
    (void)context;
    (void)record;
    ++calls;
}
static void agent_uninit(int slot, int type, int context, HTThdGlobals *record) {
    (void)slot;
    (void)type;
    (void)context;
    (void)record;
    ++calls;
}

static void *worker(void *argument) {
    (void)argument;
    HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
    char *joined = HTParse("../z", "http://h:80/a/b/c", PARSE_ALL, record);
    printf("parsed %s\n", joined);
    HTEndThd(HT_THREAD_WORKER, record);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    HTTraceLog_open(argv[1]);
    HTTrace_setByName("workthread", 1);
    HTTrace_setByName("workthread-callback", 1);
    HTTrace_setByName("dns", 1);
    HTTrace_setByName("list", 1);
    SetWWW_TraceFlag(HT_TRACE_HIGH);
    if (!HTInitAll(0, 0)) return 3;
    printf("agent slot %d\n",
           HTWorkThread_addModule("Cache agent config manager", agent_create, agent_destroy, agent_init, agent_uninit));
    printf("list slot %d\n", HTWorkThread_addModule("HTList", NULL, NULL, NULL, NULL));
    printf("modules %d\n", NumFunctions);

    pthread_t thread;
    if (pthread_create(&thread, NULL, worker, NULL) != 0) return 4;
    pthread_join(thread, NULL);
    printf("agent calls %d\n", calls);
    HTTraceLog_close();

    /* The C types of the interface. */
    int *flags = tc;
    char url[] = "http://h:8080/p?q#f";
    HTURLParts parts;
    HTParse_scan(url, &parts, (int)strlen(url));
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    char dotted[16];
    HTParseInet(&address, "10.1.2.3:8080", NULL);
    RWLock *lock = rwlock_create();
    rwlockObtainRead(lock);
    rwlockRelease(lock);
    printf("flags %d host %s path %s fragment %s address %s port %d\n", flags == tc_struct, parts.host,
           parts.absolute, parts.fragment, HTInetString(&address, dotted), ntohs(address.sin_port));
    rwlock_remove(lock); /* keeps the memory, which the caller frees */
    HTAlloc_free(lock->mutex);
    HTAlloc_free(lock->condition);
    HTAlloc_free(lock);
    printf("catalogue %s\n", nlsGetString(4, 1, 983, "default"));
    printf("error %s\n", HTErrnumToString(13));
    return 0;
}
