#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

// FIXME: whole-file loading comes with its own stage; until then nothing loads.

const char* HostPluginLoadFile::GetGuid() { return PLUGIN_LOADFILE_GUID; }

const sstring& HostPluginLoadFile::GetDesc() {
    static const sstring description(
        "PluginLoadFile:  This internal-use plugin loads files wholesale from LFS or VFS");
    return description;
}

bool HostPluginLoadFile::GetCurrentDirectory(ScriptObject*, sstring&) { return false; }
void HostPluginLoadFile::SetCurrentDirectory(ScriptObject*, const sstring&) {}
void HostPluginLoadFile::CopyCurrentDirectory(ScriptObject*, ScriptObject*) {}
bool HostPluginLoadFile::Canonicalize(ScriptObject*, sstring&) { return false; }
bool HostPluginLoadFile::LoadFile(ScriptObject*, const sstring&, unsigned char**, unsigned int*) { return false; }
void HostPluginLoadFile::AddRef() {}
void HostPluginLoadFile::ReleaseRef() {}
