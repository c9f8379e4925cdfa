// The entry points of sockets.so: a slim build that also keeps the cache of
// the components that handler names point to, from Init to Shutdown.
#include "admin/components/frame/plugin_entry.h"
#include "admin/components/sockets/socket_class.h"

namespace {

const char* const kClassNames[] = {"Socket", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Socket_ConfigClass, nullptr};
const ComponentClassTable kSocketsClasses{kClassNames, kConfigure, ClassNameMatch::IgnoreCase};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool Init(LibManager& libs) {
    try {
        return ComponentFrame_InitSlim(libs) && SocketHandlers_Init();
    } catch (...) {
        return false;
    }
}

extern "C" __attribute__((visibility("default"))) bool Shutdown(LibManager&) {
    try {
        SocketHandlers_Shutdown();
    } catch (...) {
        // the references go with the application; the binding must still go
    }
    ComponentFrame_ShutdownSlim();
    return true;
}

extern "C" __attribute__((visibility("default"))) char** GetCompNames(LibManager&) {
    return ComponentFrame_GetCompNames(kSocketsClasses);
}

extern "C" __attribute__((visibility("default"))) bool ConfigCompClass(LibManager&, const char* className,
                                                                       ScriptClass* scriptClass) {
    try {
        return ComponentFrame_ConfigClass(kSocketsClasses, className, scriptClass);
    } catch (...) {
        return false;
    }
}
