#pragma once
/* Trace modules, their switches and the trace log.
 *
 * A line is written only when its module is switched on and the global trace
 * level (word 93 of the switch array) is at least the module's level. The
 * switch array is the library's own until the embedding program hands over
 * one of its own with HTTrace_getPtrToTraceFlags. Lines go to the trace log,
 * or to standard error while none is open, each prefixed with the writing
 * thread and the shared clock's seconds. */

#include <stdarg.h>
#include <stdio.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_TRACE_MODULE_COUNT 93
#define HT_TRACE_FLAG_WORDS 94 /* the module words and the level word */
#define HT_TRACE_LEVEL_WORD 93

#define HT_TRACE_LOW 22
#define HT_TRACE_MEDIUM 44
#define HT_TRACE_HIGH 66

/* Module ids used by the library itself. */
enum {
    HT_TRACE_none = 0,
    HT_TRACE_aa = 1,
    HT_TRACE_config = 7,
    HT_TRACE_content = 8,
    HT_TRACE_dll = 10,
    HT_TRACE_dns = 11,
    HT_TRACE_fileio = 13,
    HT_TRACE_format = 14,
    HT_TRACE_ftp = 15,
    HT_TRACE_hash = 18,
    HT_TRACE_http = 37,
    HT_TRACE_plugin = 38,
    HT_TRACE_list = 43,
    HT_TRACE_mempool = 45,
    HT_TRACE_proxy = 51,
    HT_TRACE_proxycache = 52,
    HT_TRACE_proxychain = 53,
    HT_TRACE_rchunk = 63,
    HT_TRACE_request = 64,
    HT_TRACE_socket = 67,
    HT_TRACE_socks = 68,
    HT_TRACE_ssl = 70,
    HT_TRACE_stack = 71,
    HT_TRACE_syscall = 74,
    HT_TRACE_tcp = 75,
    HT_TRACE_time = 76,
    HT_TRACE_threadpool = 78,
    HT_TRACE_user = 79,
    HT_TRACE_url = 80,
    HT_TRACE_workthread = 82,
    HT_TRACE_workthread_callback = 83,
    HT_TRACE_connection_pool = 84,
    HT_TRACE_persist = 86,
    HT_TRACE_res = 87,
    HT_TRACE_scm = 88,
    HT_TRACE_tarrock = 89,
    HT_TRACE_proxygroup = 90,
    HT_TRACE_rcagroup = 91,
    HT_TRACE_gcgroup = 92
};

typedef struct HTTraceModule {
    const char *name;
    int id;               /* equal to the row */
    int level;            /* 0, 22, 44 or 66 */
    unsigned int htc_bits; /* cache trace bits; 0 for modules outside the cache */
} HTTraceModule;

extern const HTTraceModule KnownModules[HT_TRACE_MODULE_COUNT];

/* The switch array in use (94 ints) and the library's own one. */
extern int *tc;
extern int tc_struct[HT_TRACE_FLAG_WORDS];

/* The trace log; null while lines go to standard error. */
extern FILE *trace_log;

typedef void (*HTTraceHtcBitsFunction)(unsigned int bits);

int HTTrace_level(int module, int level);
int HTTrace_module(int module);
void HTTrace_set(int module, int on);
void HTTrace_setAll(int on);
void HTTrace_reset(void);
void HTTrace_setByName(const char *name, int on);
/* Copies the name of module |module| into the buffer (at least 32 bytes) and
 * gives its id; an empty name and -1 for a module outside 0-92. */
int HTTrace_getModuleName(int module, char *buffer, int *id);
int *HTTrace_getPtrToTraceFlags(int *array);
void HTTraceSet_ClearHtcBits(HTTraceHtcBitsFunction function);
void HTTraceSet_SetHtcBits(HTTraceHtcBitsFunction function);
int GetWWW_TraceFlag(void);
void SetWWW_TraceFlag(int level);

/* Opens the trace log (created 0600, never through a symbolic link); when it
 * cannot be opened the lines stay on standard error. */
void HTTraceLog_open(const char *path);
void HTTraceLog_close(void);

/* One trace line; the stream argument is not used. */
int tfprintf(FILE *stream, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int tvfprintf(FILE *stream, const char *format, va_list arguments);

/* A header line fit for a trace: the values of Authorization,
 * Proxy-Authorization, Cookie and Set-Cookie lines become "xxxx" (in the
 * buffer); any other line is given back as it is. */
const char *HTTrace_safeHeader(const char *line, char *buffer, size_t size);

/* An upper estimate of the length of the formatted text. */
int va_list_length(const char *format, va_list arguments);

/* Writes a trace line when the module's trace is active. */
#define HT_TRACE(module, ...)                                                   \
    do {                                                                        \
        if (HTTrace_module(module)) tfprintf(stderr, __VA_ARGS__);              \
    } while (0)
#define HT_TRACE_AT(module, level, ...)                                         \
    do {                                                                        \
        if (HTTrace_level((module), (level))) tfprintf(stderr, __VA_ARGS__);    \
    } while (0)

HT_END_DECLS
