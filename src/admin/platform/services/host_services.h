/*
 * Declares the host side of eight plug-in contracts as final classes. InitLibManager makes one
 * static object of each and passes it to AddPlugin, which files it under the text GetGuid returns;
 * two services with the same text would leave just the later one reachable. GetPlugin hands out
 * that same pointer, so plug-ins share the object and must not delete it. The classes declare no
 * data members, so a figure such as the one HostMemory_BytesInUse reports has to be kept outside
 * them.
 */
#pragma once
// The host's implementations of the eight services that plug-ins look up by GUID.
// Each holds no state of its own. Here each answers its identity and the behaviour
// the shared contract fixes; operations whose work belongs to a later stage of the
// host report failure (NULL, false, -1), never a success they did not achieve.
#include "rez/plugin_memory.h"
#include "rez/services/plugin_conio.h"
#include "rez/services/plugin_fileio.h"
#include "rez/services/plugin_formprop.h"
#include "rez/services/plugin_loadfile.h"
#include "rez/services/plugin_platform.h"
#include "rez/services/plugin_process.h"
#include "rez/services/plugin_registry.h"

#include <cstddef>

// Bytes that plug-ins hold from the memory service now (any thread). The
// application compares it across collections to schedule one when this memory grows.
std::size_t HostMemory_BytesInUse();

// Inside this class the members malloc, free, realloc and calloc hide the C library functions of
// the same names. A method body that wants the library one has to write std::malloc or ::malloc,
// as a plain malloc(size) there would call the member again.
class HostPluginMemory final : public PluginMemory {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    void* malloc(unsigned long size) override;
    void free(void* block) override;
    void* realloc(void* block, unsigned long size) override;
    void* calloc(unsigned long count, unsigned long size) override;
    void tare(void* block) override;
    bool toString(void* data, unsigned long length, sstring& text) override;
};

// CreateDirectory, RemoveDirectory, GetCurrentDirectory and SetCurrentDirectory are also macros of
// windows.h. If that header came in between the base class and this one, the names would no longer
// match and override would fail to compile.
class HostPluginFileIO final : public PluginFileIO {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    PluginFile* OpenFile(sstring path, PluginFile::FILE_ACCESS access) override;
    void CloseFile(PluginFile* file) override;
    bool GetFileSize(sstring path, unsigned long* low, unsigned long* high) override;
    bool IsFileReadable(sstring path) override;
    bool FileExists(sstring path) override;
    bool FileDelete(sstring path) override;
    int GetLastErr() override;
    bool CreateDirectory(sstring path) override;
    bool DirectoryExists(sstring path) override;
    bool RemoveDirectory(sstring path) override;
    PluginDirectory* EnumerateDirectory(sstring path) override;
    void FreeDirectoryEnumeration(PluginDirectory* directory) override;
    bool SetCurrentDirectory(sstring path) override;
    bool GetCurrentDirectory(sstring& path) override;
    // Rewrites the caller's own string, unlike the methods that take their path by value and leave
    // the caller's text as it was.
    void ConvertSlashesToOSType(sstring& path) override;
    bool FindFileInPATH(sstring name, sstring& found_path) override;
};

class HostPluginConIO final : public PluginConIO {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    // The compiler cannot check the variadic arguments against a format held in an sstring, so the
    // caller must get their number and types right.
    int printf(sstring format, ...) override;
    int sprintf(sstring& text, sstring format, ...) override;
    int getLine(sstring& line, bool echo) override;
    int getChar(bool echo) override;
};

class HostPluginProcess final : public PluginProcess {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    ProcessInstance* Create(sstring command, bool redirect, sstring output_file) override;
    ProcessInstance* Create(sstring command, sstring argument, bool redirect, sstring output_file) override;
    // The four Create forms take 3, 4, 5 and 8 parameters, so the number of arguments alone
    // decides which one runs here. The array's length travels only in argument_count: where
    // unsigned short has 16 bits, a count of 65536 would arrive as 0.
    ProcessInstance* Create(sstring command, sstring* arguments, unsigned short argument_count, bool redirect,
                            sstring output_file) override;
    ProcessInstance* Create(sstring command, sstring* arguments, unsigned short argument_count,
                            sstring* environment, unsigned short environment_count, bool replace_environment,
                            bool redirect, sstring output_file) override;
    // Only this form has a place for the exit code; the two shorter ones cannot pass it back.
    bool Release(ProcessInstance* process, PROCESS_RELEASE_FLAG flag, int* exit_code) override;
    bool Release(ProcessInstance* process, PROCESS_RELEASE_FLAG flag) override;
    bool Release(ProcessInstance* process) override;
};

class HostPluginRegistry final : public PluginRegistry {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    RegKey* RegCreateKey(STD_KEY root, sstring path, sstring key_class) override;
    RegKey* RegCreateKey(RegKey* parent, sstring path, sstring key_class) override;
    RegKey* RegOpenKey(STD_KEY root, sstring path) override;
    RegKey* RegOpenKey(RegKey* parent, sstring path) override;
    // Takes no STD_KEY, so to delete below a standard root the caller first needs a RegKey for the
    // parent, for example from RegOpenKey.
    bool RegDeleteKey(RegKey* parent, sstring path) override;
    void RegCloseKey(RegKey* key) override;
};

class HostPluginLoadFile final : public PluginLoadFile {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    bool GetCurrentDirectory(ScriptObject* object, sstring& directory) override;
    void SetCurrentDirectory(ScriptObject* object, const sstring& directory) override;
    // The target comes first and the source second; both have the same type, so swapped arguments
    // compile without complaint.
    void CopyCurrentDirectory(ScriptObject* target, ScriptObject* source) override;
    bool Canonicalize(ScriptObject* object, sstring& path) override;
    bool LoadFile(ScriptObject* object, const sstring& path, unsigned char** data, unsigned int* length) override;
    void AddRef() override;
    // The registered object is a static of InitLibManager, so giving up the last reference must
    // not delete it.
    void ReleaseRef() override;
};

class HostPluginFormProp final : public PluginFormProp {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    // Returns nothing, as QueryFormProperties does, so neither can report a failure through a
    // return value.
    void AssignFormProperties(ScriptObject* object, const sstring& markup) override;
    void QueryFormProperties(ScriptObject* object, sstring& markup) override;
};

class HostPluginPlatform final : public PluginPlatform {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    ScriptObject* NewScriptObject(ScriptEngine* engine) override;
    ScriptArgs* NewScriptArgs(ScriptEngine* engine) override;
    ScriptValue* NewScriptValue(ScriptEngine* engine) override;
    ScriptArray* NewScriptArray(ScriptEngine* engine) override;
    // The Delete methods get no engine, unlike the New ones, so the object passed has to be enough
    // to release it.
    void DeleteScriptObject(ScriptObject* object) override;
    void DeleteScriptArgs(ScriptArgs* args) override;
    void DeleteScriptValue(ScriptValue* value) override;
    void DeleteScriptArray(ScriptArray* array) override;
};
