#pragma once
/* The socket ownership table, a debugging aid (the configuration's
 * paranoia-checks switch): every socket the library opens is entered with the
 * thread that opened it, and writes, connects and closes by another thread are
 * reported as "PANIC!" lines through the error-log reflector. Off by default;
 * every call returns at once then. */

#include <pthread.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_SOCKET_TABLE_ROWS 1013
#define HT_SOCKET_TABLE_GROWTH 100

extern int doSocketDebugging;
extern pthread_t TimerThreadId;

void HTSocketTable_init(HTLibraryConfig *config, int expected_sockets, int enable);
void HTSocketTable_addSocket(int fd, HTThdGlobals *record);
void HTSocketTable_removeSocket(int fd, HTThdGlobals *record);
void HTSocketTable_checkSocket(int fd, HTThdGlobals *record);
void HTSocketTable_acquireSocket(int fd, HTThdGlobals *record);
void HTSocketTable_makeSocketGlobal(int fd, HTThdGlobals *record);
int HTSocketTable_socketExists(int fd);
pthread_t HTSocketTable_identifyTimerThread(void);
int HTSocketTable_comparator(const void *entry, const void *key);
int HTSocketTable_hasher(int rows, const void *key);

HT_END_DECLS
