// A test-only component plug-in with one class, "VfsReader", whose method
// load(object, path) reads a whole file through the host's file-loading service on
// behalf of object, the way a native component serves "vfs://" paths. It answers
// the bytes as lower-case hex (so every byte value survives the trip back to the
// script), or null when the service could not load the file.
#include <cstdlib>
#include <string>

#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/plugin_entry.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_loadfile.h"
#include "runtime/text/sstring.h"

namespace {

std::string Hex(const unsigned char* data, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int index = 0; index < length; ++index) {
        out += digits[data[index] >> 4];
        out += digits[data[index] & 0x0f];
    }
    return out;
}

void Load(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (args.size() < 2 || args[0] == nullptr || args[1] == nullptr) return;
    ScriptObject* owner = args[0]->GetAsObject();
    auto* loader = FindHostService<PluginLoadFile>(libs, PLUGIN_LOADFILE_GUID);
    if (owner == nullptr || loader == nullptr) return;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    if (!loader->LoadFile(owner, args[1]->GetAsString(), &data, &length)) return;
    const std::string text = Hex(data, length);
    std::free(data);
    result.SetAsString(sstring(text.c_str()));
}

const ComponentMethod kReaderMethods[] = {
    {"load", &GuardedMethod<&Load>, MethodScope::InstanceAndStatic},
};

bool Reader_ConfigClass(ScriptClass* scriptClass) { return ComponentFrame_AddMethods(scriptClass, kReaderMethods); }

const char* const kClassNames[] = {"VfsReader", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Reader_ConfigClass, nullptr};
const ComponentClassTable kReaderClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kReaderClasses)
