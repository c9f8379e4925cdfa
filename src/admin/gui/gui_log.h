#pragma once
// Every diagnostic of the GUI component: printf style to standard error, with
// nothing added (the messages carry their reporter and their own line end).
int guiLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
