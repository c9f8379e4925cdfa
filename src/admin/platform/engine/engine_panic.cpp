#include "admin/platform/engine/engine_panic.h"

#include "admin/platform/hostlog/rez_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void EnginePanic(const char* message, const char* file, int line) {
    std::string text = std::string("INTERNAL ERROR: ") + file + " " + std::to_string(line) + " " + message;
    if (pRezLog != nullptr && LogAdded(LogErr)) pRezLog->WriteLog(LogErr, sstring(text.c_str()));
    std::fflush(stdout);
    std::fprintf(stderr, "FATAL ERROR: %s\n", text.c_str());
    std::fflush(stderr);
    // The host's Panic ends through exit(); from inside an engine call that would run
    // the engine's static teardown under the running script, so end at once instead.
    std::_Exit(-1);
}

void EngineFatal(const char* message) {
    if (pRezLog != nullptr && LogAdded(LogErr)) pRezLog->WriteLog(LogErr, sstring(message));
    std::fflush(stdout);
    std::fprintf(stderr, "FATAL ERROR: %s\n", message);
    std::fflush(stderr);
    // Called on a component's thread while the application thread may be inside
    // the engine: no static teardown may run.
    std::_Exit(-1);
}

bool EngineLogEnabled() { return pRezLog != nullptr && LogAdded(LogGC); }

void EngineLog(const sstring& text) {
    if (EngineLogEnabled()) pRezLog->WriteLog(LogGC, text);
}

void EngineTrace(const char* step) {
    if (!EngineLogEnabled()) return;
    EngineLog(sstring(std::string(67, '*').c_str()));
    EngineLog(sstring(step));
}
