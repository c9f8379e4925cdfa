#pragma once
/* HTLibraryConfig: the library's configuration record with its defaults. A
 * program makes one and hands it to every thread through the per-thread
 * record; the units named with each field read it. Fields that belong to
 * units still to come are kept as opaque pointers until those units give
 * them their types. */

#include <netinet/in.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_LIBRARY_CONFIG_VERSION 8201998

struct HTLibraryConfig {
    int settings1[3];           /* no reader in the library */
    int ftp_home_base;          /* 1: the FTP home directory is the current location */
    int cache_keep_percentage;  /* 75 */
    int cache_keep_limit_kb;    /* 4000 */
    HTList *welcome_files;
    HTList *default_welcome_files;
    void *proxy_chains;         /* upstream proxy chains and the no-proxy list */
    char *fallback_proxy;
    HTList *rotating_proxies;
    int rotating_proxy_count;
    void *special_icons;        /* unknown, blank, parent and directory icons */
    HTList *icons;              /* empty list */
    HTList *icon_hrefs;         /* empty list */
    int readme_position;        /* 1 top, 2 bottom */
    int notes_position;         /* 1 top, 2 bottom */
    int title_descriptions;     /* 1 */
    int listing_flags;          /* 0x4061 */
    int listing_options[2];     /* 0, 0: descriptions on, exact sizes below 1000 bytes */
    int name_width_min;         /* 15 */
    int name_width_max;         /* 22 */
    int description_length;     /* 25 */
    int listing_switch;         /* 1 */
    char *body_background;
    void *socks;                /* set by the SOCKS unit */
    int suffix_case;
    void *suffix_tree;
    void *no_suffix;            /* the built-in entries of the local file unit */
    void *unknown_suffix;
    HTList *clients;
    int socket_settings[3];     /* 1, 0, 0 */
    int parse_output;           /* 0 */
    int dns_ttl;                /* 3600 seconds */
    HTList *post_crlf_patterns; /* empty list */
    int settings2[4];           /* 0, 508, 0, 0 */
    int version;                /* 8201998, stamped by HTLibraryConfig_new */
    int paranoia_checks;
    int connection_pooling;
    int max_socket_per_server;  /* 10 */
    int pooled_idle_limit;      /* 5 seconds */
    int collector_interval;     /* 120 seconds */
    int request_body_limit;     /* 10485760 bytes */
    int settings3[2];           /* 32, 4096 */
    struct in_addr outgoing_bind_address;
    HTList *file_roots;         /* directories file: URLs may read; none: every local read is refused */
};

HTLibraryConfig *HTLibraryConfig_new(void);
void HTLibraryConfig_init(HTLibraryConfig *config);
void HTLibraryConfig_delete(HTLibraryConfig *config, HTThdGlobals *record);

HT_END_DECLS
