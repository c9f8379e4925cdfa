#pragma once
/* The router's diagnostic level and its standard-output lines. The level is
 * taken from the proxy's TRACE setting at start-up (2 before that). */
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
extern int approuterDebugLevel;
#ifdef __cplusplus
}
#endif

#define AR_DEBUG(level, ...)                                                                    \
    do {                                                                                        \
        if (approuterDebugLevel >= (level)) {                                                   \
            printf(__VA_ARGS__);                                                                \
            fflush(stdout);                                                                     \
        }                                                                                       \
    } while (0)
