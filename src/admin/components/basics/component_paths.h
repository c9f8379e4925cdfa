#pragma once
// Paths as the File and Directory classes take them from scripts: backslashes read
// as slashes, "vfs://" paths belong to the application's virtual file system, and
// names kept for toString are made absolute against the current directory.
#include "runtime/text/sstring.h"

class PluginFileIO;
class ScriptObject;
class ScriptGlobalVFS;

struct ComponentPath {
    sstring text;
    bool is_virtual = false;
};

// Every backslash becomes "/"; a real path then passes the file service's own
// conversion.
ComponentPath ComponentPath_Prepare(PluginFileIO& files, const sstring& path);

// A path beginning with "." or holding no "/" joined to the current directory
// (the current directory alone for "."); any other path unchanged.
sstring ComponentPath_AbsoluteName(PluginFileIO& files, const sstring& path);

// The application's virtual file system as the object reaches it; NULL when the
// object has no workspace or the workspace none.
ScriptGlobalVFS* ComponentPath_GlobalVfs(ScriptObject* object);
