#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

// FIXME: the file operations come with the file service's own stage; until then
// every operation refuses, and the calls that take a handle accept NULL.

const char* HostPluginFileIO::GetGuid() { return PLUGIN_FILEIO_GUID; }

const sstring& HostPluginFileIO::GetDesc() {
    static const sstring description("PluginFileIO:  This plugin is used to access the local filesystem.");
    return description;
}

PluginFile* HostPluginFileIO::OpenFile(sstring, PluginFile::FILE_ACCESS) { return nullptr; }
void HostPluginFileIO::CloseFile(PluginFile*) {}
bool HostPluginFileIO::GetFileSize(sstring, unsigned long*, unsigned long*) { return false; }
bool HostPluginFileIO::IsFileReadable(sstring) { return false; }
bool HostPluginFileIO::FileExists(sstring) { return false; }
bool HostPluginFileIO::FileDelete(sstring) { return false; }
int HostPluginFileIO::GetLastErr() { return 0; }
bool HostPluginFileIO::CreateDirectory(sstring) { return false; }
bool HostPluginFileIO::DirectoryExists(sstring) { return false; }
bool HostPluginFileIO::RemoveDirectory(sstring) { return false; }
PluginDirectory* HostPluginFileIO::EnumerateDirectory(sstring) { return nullptr; }
void HostPluginFileIO::FreeDirectoryEnumeration(PluginDirectory*) {}
bool HostPluginFileIO::SetCurrentDirectory(sstring) { return false; }
bool HostPluginFileIO::GetCurrentDirectory(sstring&) { return false; }
void HostPluginFileIO::ConvertSlashesToOSType(sstring&) {}
bool HostPluginFileIO::FindFileInPATH(sstring, sstring&) { return false; }
