#pragma once
// The texts rez prints for usage errors and for "-l ?", as pure functions.
#include <string>
#include <string_view>

// The usage block, every line ending in "\n".
std::string RezUsageText();
// "Usage error: <message>\n\n", or nothing for an empty message.
std::string RezUsageErrorText(std::string_view message);
// The logging help, every line ending in "\n".
std::string RezLogHelpText();

// Print the texts on standard output and end the process with -1. UsageError also
// logs a non-empty message under Startup when the writer exists and the type is on.
class sstring;
[[noreturn]] void UsageError(const sstring& message);
[[noreturn]] void LogUsage();
