#pragma once
/* HTMyStaticConfig: the embedding server's static settings. The library
 * defines the record once, zero-filled, and only reads it; the program that
 * embeds the library (or the plug-in interface library's export, which binds
 * to this same object) fills it before HTInitAll. Units that need a setting
 * take their field from the reserved tail, keeping the record 444 bytes. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_STATIC_CONFIG_SIZE 444

#define HT_STATIC_NAME_SIZE 64

typedef struct HTStaticConfig {
    int trace_log_limit_mb;    /* size limit of the trace log in MiB; 0: none */
    int connection_management; /* 1: response queue, connection-managed hot threads */
    int poll_threads;          /* number of poll threads, 1 to 256 */
    char service_user[HT_STATIC_NAME_SIZE];  /* pool and poll threads switch to it; empty: stay */
    char service_group[HT_STATIC_NAME_SIZE];
    int early_answer_watch;    /* 1: before a body goes, look whether the origin already answered */
    unsigned char reserved[HT_STATIC_CONFIG_SIZE - 4 * sizeof(int) - 2 * HT_STATIC_NAME_SIZE];
} HTStaticConfig;

extern HTStaticConfig HTMyStaticConfig;

HT_END_DECLS
