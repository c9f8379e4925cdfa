/*
 * Answers questions about the running Unix system through read-only properties and three size
 * methods. A property name is turned into a Fact by FactNamed, and Answer then queries the system
 * afresh, so nothing is cached. The size methods share Begin, which needs both the host's file
 * service and a text path, and they report sizes as doubles with -1 for failure.
 * OSUnix_ConfigClass registers each method twice, for the class object and for instances, and then
 * the property handlers.
 */
#include "admin/components/osunix/component_osunix.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_fileio.h"

namespace {

// 2 to the power of 32, the weight of the high part when FileSize joins the two parts of a size.
constexpr double kHalf = 4294967296.0;

enum class Fact { None, Version, IsRedHat, IsSuSE, Distribution, TempPath, IsCurrentUserAdmin };

struct NamedFact {
    const char* name;
    Fact fact;
};

// A new property needs a row here and a case in Answer; AddProperty and GetProperty both find
// names through this table.
const NamedFact kFacts[] = {
    {"version", Fact::Version},           {"isRedHat", Fact::IsRedHat}, {"isSuSE", Fact::IsSuSE},
    {"distribution", Fact::Distribution}, {"tempPath", Fact::TempPath}, {"isCurrentUserAdmin", Fact::IsCurrentUserAdmin},
};

// None stands for a name that is not text or not in the table; AddProperty then declines it and
// Answer leaves the value alone.
Fact FactNamed(const ScriptValue& name) {
    if (!name.IsString()) return Fact::None;
    const std::optional<sstring> text = ScriptValue_Text(name);
    if (!text) return Fact::None;
    for (const NamedFact& entry : kFacts)
        if (*text == entry.name) return entry.fact;
    return Fact::None;
}

// Each failure of stat counts as absent, not only a missing file.
bool Exists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
}

// TMPDIR wins over TMP, and /tmp serves when neither is set. The pointer may belong to the
// environment, so the caller copies the text at once.
const char* TempPath() {
    for (const char* name : {"TMPDIR", "TMP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr) return value;
    }
    return "/tmp";
}

void Answer(Fact fact, ScriptValue& value) {
    switch (fact) {
        case Fact::Version: {
            utsname system{};
            // If uname fails the value keeps what the host put in it.
            if (uname(&system) == 0) value.SetAsString(sstring(system.release));
            break;
        }
        case Fact::IsRedHat: value.SetAsBool(Exists("/etc/redhat-release")); break;
        case Fact::IsSuSE: value.SetAsBool(Exists("/etc/SuSE-release")); break;
        case Fact::Distribution: value.SetAsString(sstring("Whirligig, away we go!")); break;
        case Fact::TempPath: value.SetAsString(sstring(TempPath())); break;
        // The real user id is tested, not the effective one, so a set-user-id program started by
        // an ordinary user gives false.
        case Fact::IsCurrentUserAdmin: value.SetAsBool(getuid() == 0); break;
        case Fact::None: break;
    }
}

// The handlers are noexcept, so an exception leaving one would end the process; hence the
// catch-all, here answering that the name is unknown.
bool AddProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool) noexcept {
    try {
        return FactNamed(name) != Fact::None;
    } catch (...) {
        return false;
    }
}

void GetProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, ScriptValue& value,
                 bool) noexcept {
    try {
        Answer(FactNamed(name), value);
    } catch (...) {
    }
}

// The facts cannot be written or deleted: both requests are ignored without an error.
void SetProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) noexcept {}
void DeleteProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) noexcept {}

// ---- sizes ----

struct SizeCall {
    // Borrowed for the length of one call: no reference is taken or released here.
    PluginFileIO* files;
    sstring path;
};

std::optional<SizeCall> Begin(LibManager& libs, ScriptArgs& args) {
    auto* files = FindHostService<PluginFileIO>(libs, PLUGIN_FILEIO_GUID);
    const std::optional<sstring> path = ScriptArg_Text(args, 0);
    if (files == nullptr || !path) return std::nullopt;
    return SizeCall{files, *path};
}

enum class DiskSize { Free, Total };

// Blocks count in units of the fragment size (what df multiplies by); the product
// is formed in 64 bits, so file systems beyond 4 GiB do not wrap.
template <DiskSize Size>
void DiskBytes(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // Set first, so each early return below reports failure; a real size is never negative.
    result.SetAsDouble(-1.0);
    std::optional<SizeCall> call = Begin(libs, args);
    if (!call) return;
    // Works on the call's own copy of the path and must come before statfs, which reads the
    // converted text.
    call->files->ConvertSlashesToOSType(call->path);
    struct statfs system {};
    if (statfs(call->path.c_str(), &system) != 0) return;
    // A file system that reports no fragment size falls back to the block size. With a unit of
    // 4096 and 2000000 blocks the result is 8192000000.
    const unsigned long long unit = system.f_frsize != 0 ? system.f_frsize : system.f_bsize;
    // Free space means the blocks open to ordinary users, without those reserved for the
    // superuser, so it can be less than total minus used.
    const unsigned long long blocks = Size == DiskSize::Free ? system.f_bavail : system.f_blocks;
    result.SetAsDouble(static_cast<double>(unit * blocks));
}

void FileSize(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsDouble(-1.0);
    const std::optional<SizeCall> call = Begin(libs, args);
    if (!call) return;
    unsigned long low = 0, high = 0;
    if (!call->files->GetFileSize(call->path, &low, &high)) return;
    // Joined in floating point: high 1 and low 5 give 4294967301. A double holds whole numbers
    // exactly up to 2 to the power of 53.
    result.SetAsDouble(static_cast<double>(high) * kHalf + static_cast<double>(low));
}

void NeutralMinusOne(ScriptValue& result) { result.SetAsDouble(-1.0); }

// Each method goes in as a static method first, then as an instance method.
bool AddStaticThenInstance(ScriptClass* scriptClass, const char* name, ScriptMethodFunc method) {
    const sstring text(name);
    return scriptClass->AddStaticMethod(text, method) && scriptClass->AddMethod(text, method);
}

}  // namespace

// Stops at the first refused registration and gives false; what was added before stays on the
// class.
bool OSUnix_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!AddStaticThenInstance(scriptClass, "getDiskFree", &GuardedMethod<&DiskBytes<DiskSize::Free>, &NeutralMinusOne>))
        return false;
    if (!AddStaticThenInstance(scriptClass, "getDiskTotal",
                               &GuardedMethod<&DiskBytes<DiskSize::Total>, &NeutralMinusOne>))
        return false;
    if (!AddStaticThenInstance(scriptClass, "getFileSize", &GuardedMethod<&FileSize, &NeutralMinusOne>)) return false;
    return scriptClass->SetPropHandlers(&AddProperty, &GetProperty, &SetProperty, &DeleteProperty);
}
