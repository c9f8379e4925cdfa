#pragma once
// Message texts for the log: printf-style formatting without a length limit and
// without exceptions, and a safe form of texts that come from clients.
#include <string>

#include "runtime/text/sstring.h"

// The formatted text as an sstring; %s arguments are 8-bit texts.
sstring FormatLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The 8-bit form of a client's text (user name, path) for a log line: control
// characters become '?', so a client cannot start a forged line.
std::string LoggableText(const sstring& text);
