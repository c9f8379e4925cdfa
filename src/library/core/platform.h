#pragma once
/* The library's few operating-system dependencies: paths and directories,
 * signal set-up, error texts, the re-entrant tokenizer, shared objects and
 * sleeping. */

#include <sys/types.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_FIND_SYMBOL_FAILED 123
#define HT_LOAD_OBJECT_FAILED 2

/* A new heap copy of the path made absolute against the current directory. */
char *HTMakeAbsolutePath(const char *path);
int HTCloseOnExec(int fd);
int HTMkdir(const char *path, mode_t mode);
void HTSetMaxFiles(void);
void HTConvertToSlash(char *path);
/* Makes interrupted system calls restart, for every signal that can be caught. */
void HTGlobalSignalSetup(void);
const char *HTStrerror(int error);
char *HTStrtok_allocmem(size_t length, HTThdGlobals *record);
char *HTStrtok(char *text, const char *delimiters, char **state);
/* 0 and an empty error text, or 2 with the loader's error text. */
int HTLoadSharedObject(char *error, int error_length, const char *path, void **handle);
/* 0 with the symbol's address, or 123. */
int HTFindSymbol(void *handle, void *unused, const char *name, void **address);
void HTSleep(int milliseconds);
void HTSetPriority(int first, int second);

HT_END_DECLS
