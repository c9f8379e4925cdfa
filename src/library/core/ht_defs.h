#pragma once
/* Shared by every public header of the web library: C linkage for C++ callers,
 * and the few types that almost every unit passes around. All headers compile
 * as C (C99 and later) and as C++. */

#include <stddef.h>

#ifdef __cplusplus
#define HT_BEGIN_DECLS extern "C" {
#define HT_END_DECLS }
#define HT_NORETURN [[noreturn]]
#else
#define HT_BEGIN_DECLS
#define HT_END_DECLS
#define HT_NORETURN _Noreturn
#endif

HT_BEGIN_DECLS

/* The per-thread record of the library; its layout is private to the library
 * (library/core/thread_record.h). */
typedef struct HTThdGlobals HTThdGlobals;

/* Records of later units that the core already passes through. */
typedef struct HTRequest HTRequest;
typedef struct HTLibraryConfig HTLibraryConfig;
typedef struct HTList HTList;
typedef struct HTAtom HTAtom;
typedef struct HTInputSocket HTInputSocket;

HT_END_DECLS
