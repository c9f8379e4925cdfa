#pragma once
// The agent's diagnostic lines: every line goes to the configuration's trace
// stream (standard error after "-vv", or the catracelog file) and nowhere when
// none is set. Lines of several threads never interleave.

#include <cstdio>

void CATrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The trace stream, or null.
std::FILE *CATraceStream();
void CASetTraceStream(std::FILE *stream);
