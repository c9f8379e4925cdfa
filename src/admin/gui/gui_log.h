#pragma once
// Every diagnostic of the GUI component: printf style to standard error, with
// nothing added (the messages carry their reporter and their own line end).
#include <cstdarg>

int guiLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int guiLogErrorV(const char* format, va_list arguments);
