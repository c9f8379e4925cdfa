#pragma once
/* An open configuration: the main file and every file it includes, each a
 * doubly linked list of lines that keep the exact bytes read. The first
 * ConfigFile is the handle that every HTTPD and Gen function takes. Compiles
 * as C and as C++; no function lets an exception out. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of a line's text area; a line built by a handler is formatted into it. */
#define CONFIG_LINE_SIZE 1028

typedef struct ConfigLine {
    char text[CONFIG_LINE_SIZE]; /* NUL-terminated, line end included */
    struct ConfigLine *next;
    struct ConfigLine *previous;
    /* The exact bytes of a line that text cannot hold (longer than 1027 bytes,
     * or holding a NUL byte); text then shows their start. They are written
     * back for as long as text still shows that start, so a line that nobody
     * changed keeps every byte. Null otherwise. */
    char *whole;
    size_t whole_length;
} ConfigLine;

/* The lock and identity of an open main file; private to the library. */
typedef struct ConfigChainLock ConfigChainLock;

typedef struct ConfigFile {
    char *path;             /* as it was opened (include text for included files) */
    ConfigLine *first_line; /* null only once every line has been removed */
    struct ConfigFile *next_file;
    struct ConfigFile *previous_file;
    ConfigChainLock *lock; /* set on the main file only */
} ConfigFile;

/* One path of the list of files still to read while a chain is opened. */
typedef struct ConfigPath {
    char *path;
    struct ConfigPath *next;
} ConfigPath;

/* Opens the main file, locks it (exclusive, until HTTPDConfigClose; waits at
 * most 30 s) and reads it and its includes, breadth first. Null for a null or
 * empty path, when the main file cannot be opened, read or locked, or when
 * memory runs out. */
ConfigFile *HTTPDConfigOpen(const char *path);
/* Rewrites every file of the chain, each through a temporary file in its own
 * directory that is complete before the first one is renamed in; 0, or -1
 * (and every file as it was) when any file cannot be written. */
int HTTPDConfigWrite(ConfigFile *config);
/* Writes first when write is non-zero (its result), frees the chain and
 * releases the lock; 0, or -1 for a null configuration. */
int HTTPDConfigClose(ConfigFile *config, int write);
int IsWriteLine(const ConfigLine *line);
/* Appends the file named by the text after an include keyword to the list
 * (first .. *last) unless it names none or one already listed. */
void HTTPDAddNewConfigFile(ConfigPath *first, ConfigPath **last, const char *text);

ConfigLine *LinesNew(int count);
void LinesFree(ConfigLine *line);
ConfigLine *LinesAdd(ConfigLine *after, ConfigLine *list);
ConfigLine *LineRemove(ConfigLine *line);
void LineCopyData(ConfigLine *destination, const ConfigLine *source);
ConfigLine *LinesAddTop(ConfigFile *file, ConfigLine *list);
ConfigLine *LinesAddStr(const char *anchor, ConfigFile *config, const char *text, int mode);

/* Sets a line's bytes, of any length (text shows their start); 1, or 0 when
 * memory runs out (the line is then unchanged). */
int LineSetBytes(ConfigLine *line, const char *bytes, size_t length);
int LineSetText(ConfigLine *line, const char *text);

#ifdef __cplusplus
}
#endif
