#pragma once
/* Alternate servers (server preference) of one request: a space-separated
 * list registered by the server; the load with retries tries each alternate
 * in turn with the request URL's path. Kept in the per-thread record. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef struct ServerPrefState {
    char *list;
    char *cursor;
    int length;
    int registered;
    int inUse;
    int hostDeferred;
} ServerPrefState;

void utilServerPref_initialize(HTThdGlobals *record);
/* Every alternate without "://" gets its own scheme prefix. */
void utilServerPref_createList(const char *text, HTThdGlobals *record);
char *utilServerPref_getNextURL(HTThdGlobals *record);
char *utilServerPref_getNext(char **holder);
char *utilServerPref_getList(HTThdGlobals *record);
int utilServerPref_isEmpty(HTThdGlobals *record);
int utilServerPref_registered(HTThdGlobals *record);
int utilServerPref_isset(HTThdGlobals *record);
void utilServerPref_set(HTThdGlobals *record);
void utilServerPref_reset(HTThdGlobals *record);
void utilServerPref_hostDefer(int value, HTThdGlobals *record);
int utilServerPref_isHostDeferred(HTThdGlobals *record);

HT_END_DECLS
