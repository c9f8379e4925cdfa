#pragma once
// A per-thread cache of ICU converters by code-set name. Opening a converter costs
// far more than a short conversion, and a converter that is reset before each use
// converts exactly as a freshly opened one.

#include <unicode/ucnv.h>

// The converter for the name, or null when ICU knows no such converter. Owned by
// the cache; valid on the calling thread until its next call. A conversion that
// flushes to the end leaves a converter reset; whoever stops one early resets it
// (ucnv_reset*) before handing it back, so each use starts as from ucnv_open.
UConverter* ConverterCache_Get(const char* codeset);
