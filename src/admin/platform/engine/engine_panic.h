#pragma once
// The engine binding's stop on broken internal invariants (a missing context, a
// NULL object where the design requires one). Outside input never reaches here.

#define ENGINE_NULL_POINTER "NULL pointer detected"
#define ENGINE_INVARIANT "Invariant condition violated"

[[noreturn]] void EnginePanic(const char* message, const char* file, int line);
// A fatal misuse by a component (not a broken invariant): "FATAL ERROR: <message>"
// on standard error and under Err, then the process ends at once with -1.
[[noreturn]] void EngineFatal(const char* message);

#define ENGINE_PANIC(message) EnginePanic((message), __FILE__, __LINE__)
#define ENGINE_REQUIRE(condition) \
    do { if (!(condition)) EnginePanic(ENGINE_NULL_POINTER, __FILE__, __LINE__); } while (0)

class sstring;
// The garbage-collection log type of the host's log, when it is enabled.
bool EngineLogEnabled();
void EngineLog(const sstring& text);
// A trace step: a line of 67 asterisks, then the text.
void EngineTrace(const char* step);
