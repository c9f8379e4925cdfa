// The entry points of gui.so. Init starts the component (and with it Qt on the
// GUI thread); Shutdown lets it go once no call that can still finish is in
// flight. The classes are listed in their fixed order and matched ignoring case.
#include <iterator>

#include "admin/components/frame/plugin_entry.h"
#include "admin/gui/gui_classes.h"
#include "admin/gui/gui_component.h"

namespace {

const char* const kClassNames[] = {"GuiWindow", "GuiControl", "GuiSizePolicy", "GuiToolkit", "GuiImage", nullptr};

const ComponentConfigureFunc kConfigure[] = {
    &guiWindow_onConfigure,      // GuiWindow
    &guiControl_onConfigure,     // GuiControl
    &guiSizePolicy_onConfigure,  // GuiSizePolicy
    &guiToolkit_onConfigure,     // GuiToolkit
    &guiImage_onConfigure,       // GuiImage
    nullptr,
};
static_assert(std::size(kClassNames) == std::size(kConfigure), "one configure entry per class name");

const ComponentClassTable kGuiClasses{kClassNames, kConfigure, ClassNameMatch::IgnoreCase};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool Init(LibManager& libs) {
    try {
        if (pGUI != nullptr) return true;
        if (!ComponentFrame_InitFull()) return false;
        auto* component = new guiComponent(libs);
        if (!component->isRunning()) {
            delete component;
            ComponentFrame_ShutdownFull();
            return false;
        }
        pGUI = component;
        return true;
    } catch (...) {
        return false;
    }
}

extern "C" __attribute__((visibility("default"))) bool Shutdown(LibManager&) {
    if (pGUI == nullptr) return true;
    try {
        pGUI->shutdownWait();
        delete pGUI;
    } catch (...) {
        // the component is gone either way
    }
    pGUI = nullptr;
    ComponentFrame_ShutdownFull();
    return true;
}

extern "C" __attribute__((visibility("default"))) char** GetCompNames(LibManager&) {
    return ComponentFrame_GetCompNames(kGuiClasses);
}

extern "C" __attribute__((visibility("default"))) bool ConfigCompClass(LibManager&, const char* className,
                                                                     ScriptClass* scriptClass) {
    try {
        return ComponentFrame_ConfigClass(kGuiClasses, className, scriptClass);
    } catch (...) {
        return false;
    }
}
