#pragma once
// Where the libraries built on the application runtime plug in: the full
// workspace object, the global virtual file system's component listing and the
// installation of script component classes. A build without them gets the
// runtime's own minimal workspace, no listing and no script classes.
#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <memory>
#include <string>

class EngineWorkspace;
class RezApp;
class RezComp;
class RezScriptComp;
class RezScriptEngine;
class RezScriptObject;
class ScriptLocalVFS;

struct RezAppExtensions {
    // Makes the workspace of a starting engine; NULL fails the start.
    std::unique_ptr<EngineWorkspace> (*create_workspace)(RezApp* app, RezScriptEngine& engine) = nullptr;
    // The workspace's search-path sets (runtime, command line, default, in order).
    bool (*workspace_comp_filename)(RezScriptEngine* engine, const sstring& name, sstring& file) = nullptr;
    // A component joins its application (listed in the global virtual file
    // system) and leaves it again just before it is deleted.
    void (*component_joined)(RezComp* component) = nullptr;
    void (*component_leaving)(RezComp* component) = nullptr;
    // An instance of the component has been finalised (its object may be gone):
    // what the library keeps for it (its local virtual file system) goes.
    void (*instance_finalized)(RezComp* component, RezScriptObject* instance) = nullptr;
    // The local virtual file system of an object of the component, or NULL.
    ScriptLocalVFS* (*local_vfs)(RezComp* component, JSObject* object) = nullptr;
    // Installs a script component's class on parent; the constructor object's
    // wrapper, or NULL.
    RezScriptObject* (*install_script_class)(RezScriptComp* component, JSObject* parent) = nullptr;
    // The body of rez_ConstructObject: makes self an instance of the script
    // component whose class it is. False with an exception pending refuses.
    bool (*construct_object)(JSContext* context, JS::HandleObject self, const std::u16string& className,
                             const JS::CallArgs& args, JS::MutableHandleValue result) = nullptr;
};

// Set once at start-up, before any application is made.
void RezApp_SetExtensions(const RezAppExtensions& extensions);
const RezAppExtensions& RezApp_GetExtensions();
