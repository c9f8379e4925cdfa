/*
 * Normalises script paths, tells virtual ones from real ones, and builds the absolute names shown
 * to scripts. Preparing a path and making it absolute are separate steps, and the second looks
 * only for "/", so backslashes must be converted beforehand.
 */
#include "admin/components/basics/component_paths.h"

#include "admin/platform/vfs/script_vfs.h"
#include "admin/platform/workspace/script_workspace.h"
#include "rez/script_object.h"
#include "rez/services/plugin_fileio.h"

namespace {

constexpr unsigned short kSlash = '/';
constexpr unsigned short kBackslash = '\\';

bool StartsWith(const sstring& text, const char* prefix) {
    const sstring head(prefix);
    if (text.getLength() < head.getLength()) return false;
    return text.subString(0, head.getLength()) == head;
}

}  // namespace

ComponentPath ComponentPath_Prepare(PluginFileIO& files, const sstring& path) {
    ComponentPath prepared;
    prepared.text = path;
    // Runs before the prefix test, so "vfs:\\a" with two backslashes is also recognised as
    // virtual.
    for (unsigned int index = 0; index < prepared.text.getLength(); ++index)
        if (prepared.text[index] == kBackslash) prepared.text[index] = kSlash;
    prepared.is_virtual = StartsWith(prepared.text, "vfs://");
    if (!prepared.is_virtual) files.ConvertSlashesToOSType(prepared.text);
    return prepared;
}

sstring ComponentPath_AbsoluteName(PluginFileIO& files, const sstring& path) {
    // With the current directory "/srv", "a.txt" becomes "/srv/a.txt" and "../a" becomes
    // "/srv/../a", as dots are not resolved; "sub/a.txt" stays as it is. An empty path yields the
    // directory itself.
    const bool relative = (path.getLength() > 0 && path[0u] == '.') || path.find(kSlash) == sstring::npos;
    if (!relative) return path;
    sstring directory;
    // Without a current directory the name is returned as given.
    if (!files.GetCurrentDirectory(directory)) return path;
    if (directory.getLength() == 0 || directory[directory.getLength() - 1] != kSlash) directory += "/";
    if (path == ".") return directory;
    return directory + path;
}

ScriptGlobalVFS* ComponentPath_GlobalVfs(ScriptObject* object) {
    if (object == nullptr) return nullptr;
    ScriptWorkspace* workspace = object->GetWorkspace();
    return workspace != nullptr ? workspace->GetVFS() : nullptr;
}
