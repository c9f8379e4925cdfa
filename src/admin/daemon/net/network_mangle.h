#pragma once
// In-memory scrambling of 16-bit texts (user names of sessions, the key database
// password) with a rotation table drawn at every start. Scrambled texts mean
// nothing outside this process and are never stored or sent.
#include "runtime/text/sstring.h"

// Fills the table of 100 rotation amounts (1 to 14) from the C library's
// pseudo-random generator, which start-up seeds first. Always true.
bool BaseSocket_Init();
void BaseSocket_ShutDown();

sstring NetworkMangle(sstring text);
sstring NetworkUnmangle(sstring text);
