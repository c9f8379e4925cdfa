#pragma once
/* Local file access: the local path a file address stands for, the roots
 * that local reads are held to, and the load function of the "file"
 * protocol (HTLoadFile, declared with the protocol registry). */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_ERROR_DETAIL_NO_REPRESENTATION 55 /* "norep" */
#define HT_ERROR_DETAIL_DIRECTORY_UNREADABLE 54 /* "dirnobrowse" */

/* Pool copy of the local path that a file address stands for. */
char *HTLocalName(const char *address, HTThdGlobals *record);

/* Adds a directory that file: URLs may read (the configuration's root list). */
void HTFileRoot_add(const char *directory, HTLibraryConfig *config);
void HTFileRoot_clear(HTLibraryConfig *config);
/* 1 when the local path, simplified and with its symbolic links resolved,
 * lies inside one of the roots; a path with ".." left over never does. A
 * missing final component is judged by its directory. */
int HTFileRoot_permits(const char *path, HTThdGlobals *record);

/* 1 when a file address names this machine (no host, "localhost" or its own name). */
int HTFile_isLocalHost(const char *address, HTThdGlobals *record);

HT_END_DECLS
