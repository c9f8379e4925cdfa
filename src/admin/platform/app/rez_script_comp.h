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

    static RezScriptComp* FindComp(RezApp* app, const sstring& className);
    // Every script component of the process, in the order they were made.
    static void GetLoadedComps(std::vector<RezScriptComp*>& list);
    static bool IsValidScriptCompFilename(const sstring& name);

    // The names the package's property list exports and its special functions.
    const ScriptCompManifest& GetManifest() const { return manifest_; }
    // The number error reports give the first line of the code (FIRSTLINENUMBEROFCODE).
    int GetStartingLineNum() const { return first_line_; }

private:
    RADIZ* package_ = nullptr;
    sstring code_;
    std::vector<sstring> method_names_;
    bool code_in_files_ = false;
    ScriptCompManifest manifest_;
    int first_line_ = 0;
    std::vector<sstring> vfs_files_;
};
