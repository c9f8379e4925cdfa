/*
 * Lets a script object start and control one child process at a time through the host's process
 * service. Construction attaches a record to the object's private side; spawning fills it, and
 * waiting, killing or abandoning hands the process back to the service and clears it. That record
 * is the state the methods share, and its has_process flag decides which calls are accepted: a new
 * child is refused while one is held, and the releasing calls do nothing without one.
 */
#include "admin/components/basics/component_process.h"

#include <optional>
#include <vector>

#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_fileio.h"
#include "rez/services/plugin_process.h"

namespace {

// The service counts arguments in 16 bits; process control refuses far fewer.
constexpr int kMostArguments = 65535;

// The state of one script object. process is meaningful only while has_process is true, and the
// two change together. output_file is independent of the child and outlives it.
struct PROCESSDATA {
    ProcessInstance* process = nullptr;
    sstring command;
    sstring output_file;
    std::vector<sstring> arguments;
    bool has_process = false;
};

PluginProcess* Processes(LibManager& libs) { return FindHostService<PluginProcess>(libs, PLUGIN_PROCESS_GUID); }
PluginFileIO* Files(LibManager& libs) { return FindHostService<PluginFileIO>(libs, PLUGIN_FILEIO_GUID); }

// Yields null before Construct has attached a record and after Destroy has removed it, so callers
// test the result.
PROCESSDATA* RecordOf(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? static_cast<PROCESSDATA*>(privateSide->GetPrivateData()) : nullptr;
}

// Readies the record for another spawn once the process pointer has been given up. output_file is
// deliberately left alone, so later silent children keep writing to the same file.
void Forget(PROCESSDATA& record) {
    record.process = nullptr;
    record.has_process = false;
    record.command = sstring();
    record.arguments.clear();
}

// A bare name is looked up along PATH alone, never in the current directory first:
// a file of that name that happens to lie there would otherwise run in place of
// the program meant. "./name" still runs a file of the current directory.
std::optional<sstring> ProgramPath(PluginFileIO& files, sstring program) {
    files.ConvertSlashesToOSType(program);
    if (program.find(static_cast<unsigned short>('/')) != sstring::npos) return program;
    sstring found;
    if (!files.FindFileInPATH(program, found)) return std::nullopt;
    return found;
}

// An output file emptied before each silent child: the host's process control
// writes from the start without truncating, so a short run after a long one
// would keep the long run's tail.
bool EmptyOutputFile(PluginFileIO& files, const sstring& path) {
    // No output file has been set, which is no failure: the silent spawn goes on with an empty
    // path.
    if (path.getLength() == 0) return true;
    PluginFile* file = files.OpenFile(path, PluginFile::FILE_CREATE_READ_WRITE);
    if (file == nullptr) return false;
    files.CloseFile(file);
    return true;
}

// Shared by the constructor, spawn and spawnSilent. All checks on the arguments and the program
// come before anything is changed, so a call refused by them leaves both the record and the output
// file untouched.
bool Spawn(LibManager& libs, ScriptPrivate* privateSide, ScriptArgs& args, bool silent) {
    PluginProcess* processes = Processes(libs);
    PluginFileIO* files = Files(libs);
    PROCESSDATA* record = RecordOf(privateSide);
    if (processes == nullptr || files == nullptr || record == nullptr || record->has_process) return false;
    // The size test must come first, because ScriptArg gives null for a missing argument and its
    // result is dereferenced here. The upper bound protects the cast to 16 bits below: 65536
    // arguments would otherwise be passed as 0.
    if (args.size() < 1 || args.size() - 1 > kMostArguments || !ScriptArg(args, 0)->IsString()) return false;
    const std::optional<sstring> given = ScriptArg_Text(args, 0);
    if (!given || given->getLength() == 0) return false;
    const std::optional<sstring> program = ProgramPath(*files, *given);
    if (!program) return false;
    std::vector<sstring> arguments;
    for (int index = 1; index < args.size(); ++index) {
        const std::optional<sstring> text = ScriptArg_Text(args, index);
        // One argument that cannot be read as text refuses the whole call instead of being
        // dropped, which would shift the ones after it.
        if (!text) return false;
        arguments.push_back(*text);
    }
    // Left until just before the start, so that a bad argument or unknown program does not wipe
    // the output of the previous run.
    if (silent && !EmptyOutputFile(*files, record->output_file)) return false;
    ProcessInstance* process =
        processes->Create(*program, arguments.empty() ? nullptr : arguments.data(),
                          static_cast<unsigned short>(arguments.size()), silent, record->output_file);
    if (process == nullptr) {
        Forget(*record);
        return false;
    }
    // Filled only after the child exists. command holds the path found along PATH, not the bare
    // name given, and the arguments are moved only now because Create has read them from this
    // vector.
    record->process = process;
    record->has_process = true;
    record->command = *program;
    record->arguments = std::move(arguments);
    return true;
}

// The record must be attached before Spawn, which fetches it through RecordOf. The result is true
// even if the child could not be started; a script finds that out through isAlive or toString.
void Construct(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(true);
    if (privateSide == nullptr) return;
    privateSide->SetPrivateData(new PROCESSDATA());
    if (args.size() > 0) (void)Spawn(libs, privateSide, args, false);
}

void Destroy(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(true);
    PluginProcess* processes = Processes(libs);
    PROCESSDATA* record = RecordOf(privateSide);
    if (processes == nullptr || record == nullptr) return;
    // a child still held runs on; its end is collected in the background
    if (record->has_process) (void)processes->Release(record->process, PluginProcess::PROCESS_DETACH);
    delete record;
    // Clears the pointer to the deleted record, so RecordOf reports none afterwards.
    privateSide->SetPrivateData(nullptr);
}

template <bool Silent>
void SpawnMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(Spawn(libs, privateSide, args, Silent));
}

// Gives the child's exit code, or 1 when no child is held or the release fails; a child that
// itself exits with 1 looks the same. The child is forgotten either way, so a second wait in a row
// returns 1.
void Wait(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsInt(1);
    PluginProcess* processes = Processes(libs);
    PROCESSDATA* record = RecordOf(privateSide);
    if (processes == nullptr || record == nullptr || !record->has_process) return;
    int code = 0;
    if (!processes->Release(record->process, PluginProcess::PROCESS_WAIT, &code)) code = 1;
    Forget(*record);
    result.SetAsInt(code);
}

// One body for kill and abandon, which differ only in the flag. The child is forgotten even when
// the service reports failure, so the object can spawn again and only the result tells of the
// failure.
template <PluginProcess::PROCESS_RELEASE_FLAG Flag>
void Release(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    PluginProcess* processes = Processes(libs);
    PROCESSDATA* record = RecordOf(privateSide);
    if (processes == nullptr || record == nullptr || !record->has_process) return;
    const bool released = processes->Release(record->process, Flag);
    Forget(*record);
    result.SetAsBool(released);
}

// Only asks and never clears the record. A child that has ended by itself is still held, and spawn
// keeps refusing until wait, kill or abandon is called.
void IsAlive(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    PROCESSDATA* record = RecordOf(privateSide);
    if (record != nullptr && record->has_process) result.SetAsBool(record->process->IsAlive());
}

// With a true first argument, "/bin/ls" started with "-l" reads "/bin/ls -l". Arguments are joined
// by spaces without quoting, so the text is for display and cannot be split back reliably.
void ToString(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsString(sstring("no process"));
    const PROCESSDATA* record = RecordOf(privateSide);
    if (record == nullptr || !record->has_process) return;
    const std::optional<bool> with_arguments = ScriptArg_Bool(args, 0);
    sstring text = record->command;
    if (with_arguments && *with_arguments)
        for (const sstring& argument : record->arguments) text += sstring(" ") + argument;
    result.SetAsString(text);
}

// Opening the file here proves the path usable before it is stored, and a failed call keeps the
// earlier path. An empty path is refused, so a file once set can be replaced but not unset.
void SetSilentOutputFile(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                         ScriptValue& result) {
    result.SetAsBool(false);
    PluginFileIO* files = Files(libs);
    PROCESSDATA* record = RecordOf(privateSide);
    const std::optional<sstring> path = ScriptArg_Text(args, 0);
    if (files == nullptr || record == nullptr || !path || path->getLength() == 0 || record->has_process) return;
    PluginFile* file = files->OpenFile(*path, PluginFile::FILE_CREATE_READ_WRITE);
    if (file == nullptr) return;
    files->CloseFile(file);
    record->output_file = *path;
    result.SetAsBool(true);
}

// These repeat the value each method sets first, before it has done any work: 1 for wait, "no
// process" for toString, true for constructor and destructor. Change them together with the
// methods.
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
void NeutralTrue(ScriptValue& result) { result.SetAsBool(true); }
void NeutralOne(ScriptValue& result) { result.SetAsInt(1); }
void NeutralNoProcess(ScriptValue& result) { result.SetAsString(sstring("no process")); }

const ComponentMethod kProcessMethods[] = {
    {"spawn", &GuardedMethod<&SpawnMethod<false>, &NeutralFalse>, MethodScope::Instance},
    {"spawnSilent", &GuardedMethod<&SpawnMethod<true>, &NeutralFalse>, MethodScope::Instance},
    {"wait", &GuardedMethod<&Wait, &NeutralOne>, MethodScope::Instance},
    {"isAlive", &GuardedMethod<&IsAlive, &NeutralFalse>, MethodScope::Instance},
    {"kill", &GuardedMethod<&Release<PluginProcess::PROCESS_KILL>, &NeutralFalse>, MethodScope::Instance},
    {"abandon", &GuardedMethod<&Release<PluginProcess::PROCESS_DETACH>, &NeutralFalse>, MethodScope::Instance},
    {"toString", &GuardedMethod<&ToString, &NeutralNoProcess>, MethodScope::Instance},
    {"setSilentOutputFile", &GuardedMethod<&SetSilentOutputFile, &NeutralFalse>, MethodScope::Instance},
};

}  // namespace

// Stops at the first step that fails, without undoing the earlier ones.
bool Process_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!scriptClass->SetConstructor(&GuardedMethod<&Construct, &NeutralTrue>)) return false;
    if (!scriptClass->SetDestructor(&GuardedMethod<&Destroy, &NeutralTrue>)) return false;
    return ComponentFrame_AddMethods(scriptClass, kProcessMethods);
}
