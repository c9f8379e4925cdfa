/*
 * Defines the zero-initialised settings object and stops the build if its size changes.
 */
#include "library/core/static_config.h"

static_assert(sizeof(HTStaticConfig) == HT_STATIC_CONFIG_SIZE, "the server's record keeps its size");

extern "C" {
HTStaticConfig HTMyStaticConfig;
}
