#include <atomic>
#include <cstdlib>
#include <string>

#include "admin/platform/services/host_services.h"
#include "admin/platform/services/load_file_paths.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/service_guids.h"
#include "runtime/files/file_io.h"
#include "runtime/text/sstring.h"

namespace {

const char* const kCurrentDirectoryProperty = "currentDirectory";

// Plug-in objects that keep this service for their lifetime.
std::atomic<int> userCount{0};

// A script value of the object's engine for one property access, given back after.
class PropertyValue {
public:
    explicit PropertyValue(ScriptObject* object)
        : engine_(object ? object->GetEngine() : nullptr), value_(engine_ ? engine_->NewScriptValue() : nullptr) {}
    ~PropertyValue() {
        if (value_) engine_->DeleteScriptValue(value_);
    }
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;
    ScriptValue* get() const { return value_; }

private:
    ScriptEngine* engine_;
    ScriptValue* value_;
};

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
            if (!FileIO_Read(file, buffer + total, low - total, &got)) failed = true;
            else if (got == 0) break;  // the file shrank since its size was taken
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

}  // namespace

const char* HostPluginLoadFile::GetGuid() { return PLUGIN_LOADFILE_GUID; }

const sstring& HostPluginLoadFile::GetDesc() {
    static const sstring description(
        "PluginLoadFile:  This internal-use plugin loads files wholesale from LFS or VFS");
    return description;
}

bool HostPluginLoadFile::GetCurrentDirectory(ScriptObject* object, sstring& directory) {
    try {
        directory = "";
        PropertyValue value(object);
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
        PropertyValue value(object);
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
        // FIXME: virtual files come with the virtual file system's interfaces
        // (the object's and the workspace's VFS); until then a "vfs://" path does
        // not load.
        if (LoadFilePath_StartsWithNoCase(canonical.c_str(), "vfs://")) return false;
        return LoadLocalFile(canonical, data, length);
    } catch (...) {
        return false;
    }
}

void HostPluginLoadFile::AddRef() { ++userCount; }

void HostPluginLoadFile::ReleaseRef() { --userCount; }
