#pragma once
// The daemon's log: six numbered types, all routed to one file per run, and the
// front ends every unit calls from any thread. Each front end takes its text by
// value and writes nothing for an empty text.
#include <cstdint>
#include <span>
#include <string>

#include "runtime/text/sstring.h"

class DERULogging;

enum DaemonLogType : unsigned long {
    LOGTYPE_WINDOWS_ERROR = 0,
    LOGTYPE_UNIX_ERROR = 1,
    LOGTYPE_GENERAL_ERROR = 2,
    LOGTYPE_INFORMATION = 3,
    LOGTYPE_SERVER_METHOD = 4,
    LOGTYPE_AUTH_VIOLATION = 5,
};

void AppError_Message(sstring text);      // "GeneralError"
void AppInfo_Message(sstring text);       // "Information"
void AppInfo_ServerMethod(sstring text);  // "ServerMethod"
void AppError_AuthMessage(sstring text);  // "*AUTHVIOLATION*"
// "Errno = %d" under "GeneralError": the calling thread's errno for 0xFFFFFFFF
// (-1), else the code itself, as a signed number.
void AppError_ErrorCode(std::uint32_t code);

// A forked child never touches the log: another thread may have held one of its
// locks at the fork, and the child may have put something else on its file's
// descriptor. After AppLog_SendToPipe every front end of the child writes its
// line as one record on that descriptor (a non-blocking pipe; a line that does
// not fit is dropped), and the daemon logs the records it read with
// AppLog_WriteChildLines.
void AppLog_SendToPipe(int descriptor);
void AppLog_WriteChildLines(std::span<const std::uint8_t> records);

// Removes the smallest-named files of the log directory until at most ten are
// left (directories are not counted and never removed).
void cleanLogs(const std::string& log_directory);

// Makes output 0 the run's log file "d<seconds>.log" in the directory, with the
// six types, and enables the logger. False (and no log) when the file cannot be made.
bool OpenRunLog(DERULogging& log, const std::string& log_directory);
