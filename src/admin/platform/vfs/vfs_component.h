#pragma once
// What the virtual file system needs of the components whose files it serves and
// of the application they belong to. The component model implements both; the
// VFS depends on nothing more of it.

#include "runtime/text/sstring.h"

#include <vector>

class RezScriptEngine;
class ScriptComponent;
class VfsApplication;

class VfsComponent {
public:
    virtual ~VfsComponent() = default;
    virtual VfsApplication* GetVfsApp() = 0;
    // The engine's view of the component, recorded with the "vfs" property.
    virtual ScriptComponent* GetScriptComponent() = 0;
    virtual sstring GetClassName() = 0;
    // Class name + the process-wide component number.
    virtual sstring GetGlobalVfsName() = 0;
    // compName + " with class name " + className.
    virtual sstring GetDesc() = 0;
    virtual sstring GetFilename() = 0;
    virtual sstring GetPathWithFilename() = 0;
    virtual std::vector<sstring> GetVfsFiles() = 0;
    // The bytes of one embedded file, or NULL; may be called from plug-in threads.
    virtual const unsigned char* GetVfsFileData(const sstring& path, int& length) = 0;
    virtual void FreeVfsFileData(const unsigned char* data) = 0;
};

class VfsApplication {
public:
    virtual ~VfsApplication() = default;
    virtual RezScriptEngine* GetEngine() = 0;
    virtual sstring GetName() = 0;
    virtual sstring GetFilename() = 0;
    // The first component of this application with the class name: script
    // components before native ones. NULL when none.
    virtual VfsComponent* FindVfsComp(const sstring& className) = 0;
};

// The components that have joined an application, in every application of the
// process. A component enters when it joins its application and leaves when it is
// destroyed; lookups by global name search script components before native ones.
enum class VfsComponentKind { Script, Native };

void VfsComponents_Add(VfsComponent* component, VfsComponentKind kind);
void VfsComponents_Remove(VfsComponent* component);
// The first live component with that global VFS name; NULL when none. The result
// is only valid on the application thread, where components are destroyed.
VfsComponent* VfsComponents_FindByGlobalName(const sstring& globalName);
// Copies the class name and the package file (with directory) of the first live
// component with that global VFS name, under the registry's lock, so plug-in
// threads may ask. False, changing nothing, when there is none.
bool VfsComponents_Describe(const sstring& globalName, sstring& className, sstring& pathWithFilename);
