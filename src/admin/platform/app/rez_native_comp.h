#pragma once
// RezNativeComp: one class configured by a component shared object for one
// application. The shared object fills the class through ScriptClass in its
// ConfigCompClass; scripts then construct instances and call methods, static
// methods and property handlers, which arrive in the shared object's handlers.
#include "admin/platform/app/rez_comp.h"
#include "rez/script_class.h"

#include <memory>
#include <vector>

struct ScriptMethod {
    sstring name;
    ScriptMethodFunc handler = nullptr;
    virtual ~ScriptMethod() = default;
};

class RezNativeComp : public RezComp, public ScriptClass {
public:
    // Loads the shared object (Init on first use) and runs its ConfigCompClass;
    // throws deruError when either fails.
    RezNativeComp(RezApp* app, const sstring& componentName, const sstring& fileName, const sstring& className);
    ~RezNativeComp() override;

    bool AddToApp() override;
    RezScriptObject* AddToObject(JSObject* parent) override;
    void DestroyingEngine() override;
    std::vector<sstring>& GetVfsFiles() override { return vfs_files_; }
    const unsigned char* GetVfsFileData(const sstring&, int&) override { return nullptr; }
    void FreeVfsFileData(const unsigned char*) override {}
    bool IsNative() override { return true; }
    PropertyHandlers GetPropertyHandlers() override { return handlers_; }

    // ScriptClass
    bool SetConstructor(ScriptMethodFunc constructor) override;
    bool SetDestructor(ScriptMethodFunc destructor) override;
    bool SetPropHandlers(ScriptAddPropFunc add, ScriptGetPropFunc get, ScriptSetPropFunc set,
                         ScriptDelPropFunc del) override;
    bool AddMethod(const sstring& name, ScriptMethodFunc method) override;
    bool AddStaticMethod(const sstring& name, ScriptMethodFunc method) override;

    // Makes a new instance: default functions, method records, instance bookkeeping.
    void InitNewInstance(JSObject* object);
    // Runs the destructor handler of one instance (alive, or freed by the collector
    // and pending) exactly once and forgets it.
    void FinalizeInstance(RezScriptObject* wrapper) override;
    ScriptMethodFunc ConstructorHandler() const { return constructor_.handler; }
    JSObject* GetPrivateStaticObject() const { return private_static_.get(); }

    static RezNativeComp* FindComp(RezApp* app, const sstring& className);
    static void GetLoadedComps(std::vector<RezNativeComp*>& list);
    static bool IsValidNativeCompFilename(const sstring& name);
    // The component whose constructor function carries the id, NULL once it is gone.
    static RezNativeComp* FromClassId(int id);

private:
    void* handle_ = nullptr;
    ScriptMethod constructor_;
    ScriptMethod destructor_;
    PropertyHandlers handlers_;
    std::vector<std::unique_ptr<ScriptMethod>> methods_;
    std::vector<std::unique_ptr<ScriptMethod>> static_methods_;
    HeapRoot<JSObject*> private_static_;
    sstring private_static_root_name_;
    std::vector<sstring> vfs_files_;
    int class_id_;
    bool released_ = false;  // DestroyingEngine gave back our use of the shared object
};

// Appends the class names the shared object's GetCompNames lists; neither counts
// a use nor runs Init.
[[nodiscard]] bool GetCompNamesFromPlugin(const sstring& file, std::vector<sstring>& names);
