/*
 * Holds the one diagnostic level that AR_DEBUG compares its lines with.
 */
#include "debug.h"

extern "C" {
int approuterDebugLevel = 2;
}
