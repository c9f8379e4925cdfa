#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "admin/platform/services/host_services.h"
#include "admin/platform/services/load_file_paths.h"
#include "admin/platform/services/script_value_scope.h"
#include "admin/platform/vfs/script_vfs.h"
#include "admin/platform/workspace/script_workspace.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/service_guids.h"
#include "runtime/files/file_io.h"
#include "runtime/text/sstring.h"

namespace {

const char* const kCurrentDirectoryProperty = "currentDirectory";

const char* const kVfsPrefix = "vfs://";

// Plug-in objects that keep this service for their lifetime.
std::atomic<int> userCount{0};

// Objects made to reach the virtual files of components that no ancestor of the
// loading object belongs to, by component name. Each holds one reference taken when
// it was cached; emptied when the last user of the service goes.
struct ComponentObjectCache {
    std::mutex mutex;
    std::vector<std::pair<std::string, ScriptObject*>> objects;
};
ComponentObjectCache& Cache() {
    static auto* cache = new ComponentObjectCache();  // outlives every plug-in
    return *cache;
}

std::string ProcessCurrentDirectory() {
    unsigned char buffer[FILEIO_MAX_PATH] = {};
    if (!FileIO_GetCurrentDirectoryA(buffer)) return {};
    return reinterpret_cast<const char*>(buffer);
}

// Reads the whole local file into a new zero-terminated heap block.
bool LoadLocalFile(const sstring& path, unsigned char** data, unsigned int* length) {
    FILEDATA* file = nullptr;
    if (!FileIO_OpenW(path.getUnicode(), FILE_OPEN_READ, &file) || file == nullptr) return false;
    unsigned long low = 0;
    unsigned long high = 0;
    bool loaded = false;
    // The length is 32 bits wide: a larger file is refused, not loaded cut short.
    if (FileIO_GetSizeA(file, &low, &high) && high == 0 && low <= 0xFFFFFFFEul) {
        if (length) *length = static_cast<unsigned int>(low);
        auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(low) + 1, 1));
        unsigned long total = 0;
        bool failed = buffer == nullptr;
        // One read normally; the loop only matters for a read that comes back short.
        while (!failed && total < low) {
            unsigned long got = 0;
            if (!FileIO_Read(file, buffer + total, low - total, &got))
                failed = true;
            else if (got == 0)
                break;  // the file shrank since its size was taken
            total += got;
        }
        if (failed) {
            std::free(buffer);
        } else {
            *data = buffer;
            if (length) *length = static_cast<unsigned int>(total);
            loaded = true;
        }
    }
    FileIO_Close(file);
    return loaded;
}

// A copy of virtual-file data in a new heap block that the caller frees; a zero
// byte follows the data, as after a local file.
bool CopyFileData(ScriptGlobalVFS& vfs, const unsigned char* data, int size, unsigned char** out,
                  unsigned int* length) {
    if (size < 0) {
        vfs.freeFileData(data);
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size) + 1));
    if (buffer != nullptr) {
        if (size > 0) std::memcpy(buffer, data, static_cast<std::size_t>(size));
        buffer[size] = 0;
    }
    vfs.freeFileData(data);
    if (buffer == nullptr) return false;
    *out = buffer;
    if (length) *length = static_cast<unsigned int>(size);
    return true;
}

ScriptGlobalVFS* GlobalVfsOf(ScriptObject* object) {
    ScriptWorkspace* workspace = object->GetWorkspace();
    return workspace != nullptr ? workspace->GetVFS() : nullptr;
}

bool LoadFromLocalVfs(ScriptObject* object, const sstring& inner, unsigned char** data, unsigned int* length) {
    ScriptLocalVFS* local = object->GetVFS();
    if (local == nullptr) return false;
    const sstring global_path = local->convertToGlobalPath(inner);
    if (global_path.getLength() == 0) return false;
    ScriptGlobalVFS* global = GlobalVfsOf(object);
    if (global == nullptr) return false;
    int size = 0;
    const unsigned char* bytes = global->getFileData(global_path, size);
    if (bytes == nullptr) return false;
    return CopyFileData(*global, bytes, size, data, length);
}

// The cached object of the component, or one made by the nearest ancestor that can.
ScriptObject* ComponentObject(ScriptObject* object, const std::string& component) {
    ComponentObjectCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (const auto& [name, cached] : cache.objects)
        if (name == component) return cached;
    for (ScriptObject* ancestor = object->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
        ScriptObject* made = ancestor->create(sstring(component.c_str()));
        if (made == nullptr) continue;
        made->AddRef();
        cache.objects.emplace_back(component, made);
        return made;
    }
    return nullptr;
}

// text: the path after "vfs://", i.e. component name "/" inner path.
bool LoadFromVirtualFiles(ScriptObject* object, const std::string& text, unsigned char** data, unsigned int* length) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos || object == nullptr) return false;
    const std::string component = text.substr(0, slash);
    const sstring inner(text.substr(slash + 1).c_str());
    for (ScriptObject* candidate = object; candidate != nullptr; candidate = candidate->GetParent()) {
        if (!component.empty() && std::string(candidate->getCompName().c_str()) != component) continue;
        if (LoadFromLocalVfs(candidate, inner, data, length)) return true;
    }
    if (ScriptGlobalVFS* global = GlobalVfsOf(object)) {
        int size = 0;
        if (const unsigned char* bytes = global->getFileData(sstring((kVfsPrefix + text).c_str()), size))
            return CopyFileData(*global, bytes, size, data, length);
    }
    ScriptObject* made = ComponentObject(object, component);
    return made != nullptr && LoadFromLocalVfs(made, inner, data, length);
}

}  // namespace

const char* HostPluginLoadFile::GetGuid() { return PLUGIN_LOADFILE_GUID; }

const sstring& HostPluginLoadFile::GetDesc() {
    static const sstring description("PluginLoadFile:  This internal-use plugin loads files wholesale from LFS or VFS");
    return description;
}

bool HostPluginLoadFile::GetCurrentDirectory(ScriptObject* object, sstring& directory) {
    try {
        directory = "";
        ScriptValueScope value(object);
        if (value.get() == nullptr) return false;
        if (object->GetProperty(sstring(kCurrentDirectoryProperty), *value.get()) && value.get()->IsString())
            directory = value.get()->GetAsString();
        return directory.getLength() > 0;
    } catch (...) {
        return false;
    }
}

void HostPluginLoadFile::SetCurrentDirectory(ScriptObject* object, const sstring& directory) {
    try {
        ScriptValueScope value(object);
        if (value.get() == nullptr) return;
        value.get()->SetAsString(directory);
        object->SetProperty(sstring(kCurrentDirectoryProperty), *value.get());
    } catch (...) {
        // services throw nothing: the property stays as it was
    }
}

void HostPluginLoadFile::CopyCurrentDirectory(ScriptObject* target, ScriptObject* source) {
    sstring directory;
    (void)GetCurrentDirectory(source, directory);
    SetCurrentDirectory(target, directory);
}

bool HostPluginLoadFile::Canonicalize(ScriptObject* object, sstring& path) {
    try {
        std::string text = path.c_str();
        LoadFilePath_NormalizeSeparators(text);
        bool canonical = false;
        // The base of a relative path may itself hold references, be virtual or be
        // relative: a second pass settles it, or the path is refused.
        for (int pass = 0; pass < 2 && !canonical; ++pass) {
            LoadFilePath_ExpandEnvironment(text, &LoadFilePath_GetEnv);
            const PathForm form = LoadFilePath_Classify(text);
            if (form == PathForm::Absolute || form == PathForm::Virtual) {
                canonical = true;
                break;
            }
            if (form == PathForm::Unknown || pass == 1) break;
            sstring object_directory;
            std::string base = GetCurrentDirectory(object, object_directory) ? std::string(object_directory.c_str())
                                                                             : ProcessCurrentDirectory();
            if (base.empty()) break;
            LoadFilePath_NormalizeSeparators(base);
            if (base.back() != '/') base.push_back('/');
            text = base + text;
        }
        path = text.c_str();
        return canonical;
    } catch (...) {
        return false;
    }
}

bool HostPluginLoadFile::LoadFile(ScriptObject* object, const sstring& path, unsigned char** data,
                                  unsigned int* length) {
    if (data == nullptr) return false;
    *data = nullptr;
    if (length) *length = 0;
    try {
        sstring canonical(path);
        if (!Canonicalize(object, canonical)) {
            if (object)
                object->logMsg(sstring("Unable to load file ") + canonical + ": unrecognized pathname syntax\n");
            return false;
        }
        const std::string text = canonical.c_str();
        if (LoadFilePath_StartsWithNoCase(text, kVfsPrefix))
            return LoadFromVirtualFiles(object, text.substr(std::strlen(kVfsPrefix)), data, length);
        return LoadLocalFile(canonical, data, length);
    } catch (...) {
        return false;
    }
}

void HostPluginLoadFile::AddRef() { ++userCount; }

void HostPluginLoadFile::ReleaseRef() {
    if (--userCount != 0) return;
    ComponentObjectCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The references taken on the cached objects stay: the objects may still be in
    // use by scripts, and the host drops every reference when the engine goes.
    cache.objects.clear();
}
