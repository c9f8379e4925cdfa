#pragma once
// The host's log front end: sixteen numbered log types, the "-l", "-lc" and "-lo"
// options turned into enabled types, a component filter and outputs, and the
// host's three ways of reporting failure (MethodUsageError, Panic, FatalError).
// Tables are filled on the main thread during start-up and only read afterwards;
// Log, LogAdded, LogCompMsg, MethodUsageError, Panic and FatalError may be called
// on any thread (the writer serialises the writing).
#include <cstddef>

#include "admin/platform/host/deru_logging.h"
#include "runtime/text/sstring.h"

enum RezLogType : unsigned long {
    LogGC = 0,
    LogStartup = 1,
    LogShell = 2,
    LogLoader = 3,
    LogScriptComp = 4,
    LogNativeComp = 5,
    LogEvent = 6,
    LogFriends = 7,
    LogScriptObj = 8,
    LogVFS = 9,
    LogApp = 10,
    LogComp = 11,
    LogSearchPaths = 12,
    LogErr = 13,
    LogGen = 14,
    LogDev = 15,
};
inline constexpr unsigned long REZ_LOG_TYPE_COUNT = 16;

// The host's one writer; null until InitRezLog. Never deleted.
extern DERULogging* pRezLog;

// Creates and enables the writer.
bool InitRezLog();
// Enables the types a keyword names: a type name, "plat" or "all", in any case.
[[nodiscard]] bool AddLogType(const sstring& keyword);
// "stdout", "stderr" (any case) or a file name; the file is replaced, never appended.
[[nodiscard]] bool AddLogOutput(const sstring& name);
// Enables Gen and passes only the named components' messages (exact names).
void AddLogComp(const sstring& name);
[[nodiscard]] bool AddType(unsigned long type);
void AssociateTypesWithOutputs();
void AssociateTypeWithOutputs(unsigned long type);
bool LogAdded(unsigned long type);
void Log(unsigned long type, const sstring& message);
void LogCompMsg(const sstring& component, unsigned long type, const sstring& message);
// A traced step under the type when it is enabled: a line of stars, then the step.
void LogStep(unsigned long type, const char* step, std::size_t stars = 67);
// Logs the usage error of a script method under Err; always false.
bool MethodUsageError(const sstring& method, const sstring& usage);

// Internal error: "FATAL ERROR: INTERNAL ERROR: <file> <line> <message>", exit -1.
[[noreturn]] void Panic(const sstring& message, const char* file, int line);
// Logs under the type when enabled, writes "FATAL ERROR: <message>" on standard
// error and ends the process with the code.
[[noreturn]] void FatalError(unsigned long type, const sstring& message, int code);

#define REZ_PANIC(message) Panic((message), __FILE__, __LINE__)
inline constexpr const char* PANIC_NULL_POINTER = "NULL pointer detected";
inline constexpr const char* PANIC_INVARIANT = "Invariant condition violated";

// Logs the message under the type when it is enabled and hands the value back,
// so a function can log and return in one statement.
template <typename T>
T LogError(unsigned long type, const sstring& message, T value) {
    if (!pRezLog) REZ_PANIC(PANIC_NULL_POINTER);
    if (LogAdded(type)) pRezLog->WriteLog(type, message);
    return value;
}
