#pragma once
/* Welcome files and content negotiation: HTMulti maps a local path to the
 * file to send; a directory to its welcome file, a ".multi" name or a
 * missing file to the best of its variants by the request's accept lists. */

#include "library/core/ht_defs.h"
#include "library/request/request.h"

HT_BEGIN_DECLS

typedef struct HTWelcomeEntry {
    char *name;
    char *pattern; /* server address or host name the entry is bound to, or null */
} HTWelcomeEntry;

/* The marker file never taken as a variant. */
#define HT_BROWSABLE_MARKER ".www_browsable"

char *HTMulti(HTRequest *request, const char *path, struct stat *status, HTThdGlobals *record);
void HTAddWelcome(const char *name, const char *pattern, HTLibraryConfig *config, HTThdGlobals *record);
void HTAddDefaultWelcome(HTLibraryConfig *config, HTThdGlobals *record);
void HTClearWelcomes(HTLibraryConfig *config);
char *get_best_welcome(const char *path, const char *server_address, HTThdGlobals *record);
char *HTGetBest(HTRequest *request, const char *path, HTThdGlobals *record);
HTList *dir_matches(const char *path, HTRequest *request, HTThdGlobals *record);
int multi_match(char **required, int required_count, char **candidate, int candidate_count);

HT_END_DECLS
