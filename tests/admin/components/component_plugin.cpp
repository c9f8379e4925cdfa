/*
 * Opens a shared library and resolves its four entry points into function pointers, keeping the
 * library open until the object is destroyed. The pointers are unusable after that.
 */
#include "component_plugin.h"

#include <dlfcn.h>

namespace {

template <typename Function>
Function Lookup(void* handle, const char* name, std::string& error) {
    void* symbol = dlsym(handle, name);
    // Only the first missing export is reported; later lookups still run but leave the message
    // alone.
    if (symbol == nullptr && error.empty()) error = std::string("no export ") + name;
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

ComponentPlugin::ComponentPlugin(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        error_ = text ? text : "dlopen failed";
        return;
    }
    Init = Lookup<InitFunc>(handle_, "Init", error_);
    Shutdown = Lookup<ShutdownFunc>(handle_, "Shutdown", error_);
    GetCompNames = Lookup<GetCompNamesFunc>(handle_, "GetCompNames", error_);
    ConfigCompClass = Lookup<ConfigCompClassFunc>(handle_, "ConfigCompClass", error_);
}

ComponentPlugin::~ComponentPlugin() {
    if (handle_ != nullptr) dlclose(handle_);
}
