#pragma once
/* Icons of listing and menu entries, chosen by content type or encoding,
 * the icon links by suffix, absolute icon URLs, and the per-directory
 * description file with the fall-back to an HTML file's title. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef struct HTIconEntry {
    char *url;
    char *alt; /* or null */
    char *pattern; /* "type/subtype" template, or an encoding name template */
} HTIconEntry;

typedef struct HTHrefEntry {
    char *url;
    char *suffix; /* with its "." */
} HTHrefEntry;

typedef struct HTSpecialIcons {
    HTIconEntry *unknown;
    HTIconEntry *blank;
    HTIconEntry *parent;
    HTIconEntry *directory;
} HTSpecialIcons;

extern const char *HTDescriptionFile; /* ".www_descript" */

void HTAddIcon(const char *url, const char *alt, const char *pattern, HTLibraryConfig *config, HTThdGlobals *record);
void HTAddHref(const char *url, const char *suffix, HTLibraryConfig *config, HTThdGlobals *record);
void HTAddUnknownIcon(const char *url, const char *alt, HTLibraryConfig *config);
void HTAddBlankIcon(const char *url, const char *alt, HTLibraryConfig *config);
void HTAddParentIcon(const char *url, const char *alt, HTLibraryConfig *config);
void HTAddDirIcon(const char *url, const char *alt, HTLibraryConfig *config);
void HTClearIcons(HTLibraryConfig *config);

const HTIconEntry *HTGetIcon(unsigned int mode, HTAtom *type, HTAtom *encoding, HTThdGlobals *record);
const HTHrefEntry *HTGetHref(const char *name, HTThdGlobals *record);
const HTIconEntry *HTGetParentIcon(HTThdGlobals *record);
const HTIconEntry *HTGetBlankIcon(HTThdGlobals *record);
/* "http://host[:port]path" for a path beginning with "/", else null. With
 * pooled set the text is in the thread's pool, otherwise the caller frees it. */
char *HTFullSelfReference(const char *host, const char *path, int port, int pooled, HTThdGlobals *record);

HTList *HTReadDescriptions(const char *directory, HTThdGlobals *record);
const char *HTGetDescription(HTList *descriptions, const char *directory, const char *name, HTAtom *type,
                             HTThdGlobals *record);
char *HTPeekTitle(const char *directory, const char *name, HTThdGlobals *record);
void HTFreeDescriptions(HTList *descriptions, HTThdGlobals *record);

HT_END_DECLS
