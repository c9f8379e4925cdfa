/*
 * Keeps a table of log types and a list of outputs and joins the two through one writer.
 * InitRezLog has to run first; types and outputs may then be added in either order, because
 * enabling a type connects it to the outputs already there and adding an output connects the types
 * already enabled. Log calls check the type's enabled flag before they reach the writer, and
 * LogCompMsg also checks the component filter. Panics end in FatalError, which works without a
 * writer.
 */
#include "admin/platform/hostlog/rez_log.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

DERULogging* pRezLog = nullptr;

namespace {

struct LogTypeRow {
    const char* name;
    bool platform;
    bool enabled;
};

// Positions are the type ids.
LogTypeRow types[REZ_LOG_TYPE_COUNT] = {
    {"GC", true, false},         {"Startup", true, false},     {"Shell", true, false},
    {"Loader", true, false},     {"ScriptComp", true, false},  {"NativeComp", true, false},
    {"Event", true, false},      {"Friends", true, false},     {"ScriptObj", true, false},
    {"VFS", true, false},        {"App", true, false},         {"Comp", true, false},
    {"SearchPaths", true, false}, {"Err", false, false},       {"Gen", false, false},
    {"Dev", false, false},
};

std::vector<std::string> aLogOutputs;  // position = the writer's output id
std::set<std::string> compsToLog;      // empty: every component passes

const char* const strStdoutLogName = "stdout";
const char* const strStderrLogName = "stderr";
const char* const strPlatformLogName = "plat";
const char* const strAllLogName = "all";

std::string EightBit(const sstring& text) {
    // A null c_str() becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    const char* bytes = text.c_str();
    return bytes ? std::string(bytes) : std::string();
}

bool SameIgnoringCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

void RequireWriter() {
    // This cannot recurse: Panic goes to FatalError, which skips the log when the writer is null
    // and still writes to stderr.
    if (!pRezLog) REZ_PANIC(PANIC_NULL_POINTER);
}

}  // namespace

bool InitRezLog() {
    pRezLog = new (std::nothrow) DERULogging;
    if (!pRezLog) REZ_PANIC(PANIC_NULL_POINTER);
    pRezLog->Enable(true);
    return true;
}

bool AddType(unsigned long type) {
    RequireWriter();
    if (type >= REZ_LOG_TYPE_COUNT) return false;
    // Makes repeats harmless: with GC already on, the keyword "all" passes over it here and does
    // not register it with the writer twice.
    if (types[type].enabled) return true;
    if (!pRezLog->AddLogType(type, types[type].name, true)) return false;
    // Set only after the writer has accepted the type, so a refused one stays off and can be tried
    // again.
    types[type].enabled = true;
    for (unsigned long output = 0; output < aLogOutputs.size(); ++output)
        (void)pRezLog->AssociateLogType(output, type);
    return true;
}

bool AddLogType(const sstring& keyword) {
    RequireWriter();
    const std::string word = EightBit(keyword);
    if (SameIgnoringCase(word, strPlatformLogName) || SameIgnoringCase(word, strAllLogName)) {
        const bool platform_only = SameIgnoringCase(word, strPlatformLogName);
        for (unsigned long type = 0; type < REZ_LOG_TYPE_COUNT; ++type) {
            // "plat" takes ids 0 to 12; Err, Gen and Dev need "all" or their own names.
            if (platform_only && !types[type].platform) continue;
            if (!AddType(type)) return false;
        }
        return true;
    }
    for (unsigned long type = 0; type < REZ_LOG_TYPE_COUNT; ++type)
        if (SameIgnoringCase(word, types[type].name)) return AddType(type);
    return false;
}

bool AddLogOutput(const sstring& name) {
    RequireWriter();
    const std::string output_name = EightBit(name);
    for (const std::string& existing : aLogOutputs)
        if (SameIgnoringCase(existing, output_name.c_str())) return true;
    // The id is the position the name will get in aLogOutputs, so the name is pushed only after
    // the writer has taken the output. With two outputs present the new id is 2.
    const unsigned long id = aLogOutputs.size();
    bool created;
    if (SameIgnoringCase(output_name, strStdoutLogName))
        created = pRezLog->CreateLogOutput(id, DERULogging::LOG_OUT_STDOUT, sstring(), false, 0);
    else if (SameIgnoringCase(output_name, strStderrLogName))
        created = pRezLog->CreateLogOutput(id, DERULogging::LOG_OUT_STDERR, sstring(), false, 0);
    else
        created = pRezLog->CreateLogOutput(id, DERULogging::LOG_OUT_FILE, name, false, 0);
    if (!created || !pRezLog->ConfigLogOutput(id, true, false, false, false, 10)) return false;
    aLogOutputs.push_back(output_name);
    AssociateTypesWithOutputs();
    return true;
}

void AssociateTypesWithOutputs() {
    for (unsigned long type = 0; type < REZ_LOG_TYPE_COUNT; ++type)
        if (types[type].enabled) AssociateTypeWithOutputs(type);
}

void AssociateTypeWithOutputs(unsigned long type) {
    RequireWriter();
    for (unsigned long output = 0; output < aLogOutputs.size(); ++output)
        (void)pRezLog->AssociateLogType(output, type);
}

void AddLogComp(const sstring& name) {
    RequireWriter();
    if (!types[LogGen].enabled) (void)AddType(LogGen);
    compsToLog.insert(EightBit(name));
}

bool LogAdded(unsigned long type) { return type < REZ_LOG_TYPE_COUNT && types[type].enabled; }

void Log(unsigned long type, const sstring& message) {
    RequireWriter();
    if (LogAdded(type)) pRezLog->WriteLog(type, message);
}

void LogStep(unsigned long type, const char* step, std::size_t stars) {
    // Unlike Log, this returns quietly when there is no writer, so a step may be traced before
    // InitRezLog.
    if (pRezLog == nullptr || !LogAdded(type)) return;
    pRezLog->WriteLog(type, sstring(std::string(stars, '*').c_str()));
    pRezLog->WriteLog(type, sstring(step));
}

void LogCompMsg(const sstring& component, unsigned long type, const sstring& message) {
    RequireWriter();
    if (!LogAdded(type)) return;
    // The set compares names with their case, unlike the keywords and output names, which are
    // matched in any case.
    if (!compsToLog.empty() && compsToLog.count(EightBit(component)) == 0) return;
    pRezLog->WriteLog(type, sstring(" (") + component + ") " + message);
}

bool MethodUsageError(const sstring& method, const sstring& usage) {
    RequireWriter();
    if (LogAdded(LogErr)) {
        // Method "open" with usage "path" ends the message in "The correct usage is: open(path)".
        pRezLog->WriteLog(LogErr, sstring("The method ") + method +
                                      " was used incorrectly.  The correct usage is: " + method + "(" +
                                      usage + ")");
    }
    return false;
}

void Panic(const sstring& message, const char* file, int line) {
    FatalError(LogErr, sstring("INTERNAL ERROR: ") + file + " " + line + " " + message, -1);
}

void FatalError(unsigned long type, const sstring& message, int code) {
    if (pRezLog && LogAdded(type)) pRezLog->WriteLog(type, message);
    const std::string text = "FATAL ERROR: " + EightBit(message) + "\n";
    // Flushing stdout first puts pending normal output ahead of the error when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    // exit runs static destructors and does not return to the caller; on POSIX systems a code of
    // -1 reaches the parent process as 255.
    std::exit(code);
}
