#pragma once
// RezScriptComp: a component written in script, read from a ".radiz" package or
// made from script text (test applications). Adding it to its application runs
// its top-level script in its private object.
#include "admin/platform/app/rez_comp.h"
#include "admin/platform/workspace/script_comp_manifest.h"

#include <vector>

class RADIZ;

class RezScriptComp : public RezComp {
public:
    // From a package; throws deruError when it cannot be read.
    RezScriptComp(RezApp* app, const sstring& componentName, const sstring& file, const sstring& className);
    // From script text: file name "no file".
    RezScriptComp(RezApp* app, const sstring& name, const sstring& text, const std::vector<sstring>& names,
                  bool flag);
    ~RezScriptComp() override;

    bool AddToApp() override;
    RezScriptObject* AddToObject(JSObject* parent) override;
    void DestroyingEngine() override;
    std::vector<sstring>& GetVfsFiles() override { return vfs_files_; }
    const unsigned char* GetVfsFileData(const sstring& name, int& size) override;
    void FreeVfsFileData(const unsigned char*) override {}
    bool IsNative() override { return false; }
    bool MakesHookedInstances() override { return true; }
    int GetScriptOwnerId() override { return GetGlobalVfsID() + 1; }
    // The property functions the package names, called with the object as this.
    bool CallAddPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                             bool onClassObject, bool& claimed) override;
    bool CallGetPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                             bool onClassObject, JS::MutableHandleValue value, bool& called) override;
    bool CallSetPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                             JS::HandleValue value, bool onClassObject) override;
    bool CallDeletePropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                bool onClassObject) override;

    static RezScriptComp* FindComp(RezApp* app, const sstring& className);
    // Every script component of the process, in the order they were made.
    static void GetLoadedComps(std::vector<RezScriptComp*>& list);
    static bool IsValidScriptCompFilename(const sstring& name);

    // The names the package's property list exports and its special functions.
    const ScriptCompManifest& GetManifest() const { return manifest_; }
    // The number error reports give the first line of the code (FIRSTLINENUMBEROFCODE).
    int GetStartingLineNum() const { return first_line_; }

private:
    // Resolves the four property function names in the private object once the
    // code has run; a name that names no function leaves its slot empty.
    void ResolvePropertyFunctions();
    void ReleasePropertyFunctions();

    RADIZ* package_ = nullptr;
    HeapRoot<JSObject*> add_function_;
    HeapRoot<JSObject*> get_function_;
    HeapRoot<JSObject*> set_function_;
    HeapRoot<JSObject*> delete_function_;
    sstring code_;
    std::vector<sstring> method_names_;
    bool code_in_files_ = false;
    ScriptCompManifest manifest_;
    int first_line_ = 0;
    std::vector<sstring> vfs_files_;
};
