/*
 * Builds a real script engine and a real global VFS for each test, and feeds them components whose
 * files live in memory. The fixture starts the engine through VfsTestHost, which supplies the
 * workspace object that the global VFS is then attached to. Tests add components with Join and
 * reach them through the VFS or, after MakeLocal, from script text passed to Eval. The host owns
 * the components while other parts hold plain pointers to them, so setup and teardown follow a
 * fixed order.
 */
#pragma once
// A started engine with a "CurrentWorkspace" object and a global VFS on it, and
// components whose files are given as a name-to-bytes table (the component model
// that owns real components is not part of these tests).

#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/vfs/rez_vfs.h"
#include "rez/services/lib_manager.h"

#include <gtest/gtest.h>
#include <js/PropertyAndElement.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class VfsTestHost;

// The listing and the bytes are separate: GetVfsFiles reports the names given at construction,
// while GetVfsFileData looks in contents. A file can therefore be listed without having data.
class VfsTestComp : public VfsComponent {
public:
    VfsTestComp(VfsApplication* app, std::string className, std::vector<std::string> files)
        : app_(app), class_name_(std::move(className)), files_(std::move(files)), id_(next_id_++) {}
    // Leaves the component registry on destruction, so clearing host.comps is enough to make a
    // component count as gone.
    ~VfsTestComp() override { VfsComponents_Remove(this); }
    VfsApplication* GetVfsApp() override { return app_; }
    ScriptComponent* GetScriptComponent() override { return nullptr; }
    sstring GetClassName() override { return sstring(class_name_.c_str()); }
    // The id tells apart components of one class: two "Demo" components with ids 3 and 4 are
    // "Demo3" and "Demo4".
    sstring GetGlobalVfsName() override { return sstring((class_name_ + std::to_string(id_)).c_str()); }
    sstring GetDesc() override { return GetClassName() + " with class name " + GetClassName(); }
    sstring GetFilename() override { return sstring((class_name_ + ".radiz").c_str()); }
    sstring GetPathWithFilename() override { return sstring(("/apps/" + class_name_ + ".radiz").c_str()); }
    std::vector<sstring> GetVfsFiles() override {
        std::vector<sstring> names;
        for (const std::string& name : files_) names.emplace_back(name.c_str());
        return names;
    }
    // Returns a pointer into the stored string, not a copy. Repeated calls give the same address,
    // which stays good while that entry is unchanged. A missing path gives null and leaves length
    // alone.
    const unsigned char* GetVfsFileData(const sstring& path, int& length) override {
        auto found = contents.find(ToUtf8(ToUtf16(path)));
        if (found == contents.end()) return nullptr;
        length = static_cast<int>(found->second.size());
        return reinterpret_cast<const unsigned char*>(found->second.data());
    }
    // The bytes belong to contents, so there is nothing to release; the count shows that the data
    // came back to this component.
    void FreeVfsFileData(const unsigned char*) override { ++frees; }

    std::map<std::string, std::string> contents;  // keyed by the path inside the package
    int frees = 0;

private:
    // Shared by all components in the process and not reset between tests, so tests must ask
    // GetGlobalVfsName instead of spelling out a number.
    static inline int next_id_ = 0;
    VfsApplication* app_;
    std::string class_name_;
    std::vector<std::string> files_;
    int id_;
};

class VfsTestWorkspace : public EngineWorkspace {
public:
    explicit VfsTestWorkspace(JSObject* object) : object_(object) {}
    JSObject* GetObject() override { return object_; }
    ScriptWorkspace* GetScriptWorkspace() override { return nullptr; }

private:
    JSObject* object_;
};

class VfsTestHost : public ScriptHost, public VfsApplication {
public:
    LibManager& GetLibManager() override { return ::GetLibManager(); }
    std::unique_ptr<EngineWorkspace> CreateWorkspace(RezScriptEngine& engine) override {
        // The realm has to be entered before the object is made, so that it belongs to this
        // engine's global.
        EngineRealm realm(&engine);
        JS::RootedObject global(realm.context(), engine.GetGlobal());
        JS::RootedObject workspace(realm.context(), JS_NewPlainObject(realm.context()));
        // Attributes of 0 make the property read-only, permanent and not enumerable, so scripts
        // cannot replace the workspace object.
        if (workspace == nullptr || !JS_DefineProperty(realm.context(), global, "CurrentWorkspace", workspace, 0))
            return nullptr;
        return std::make_unique<VfsTestWorkspace>(workspace);
    }
    RezScriptEngine* GetEngine() override { return engine; }
    sstring GetName() override { return sstring("VfsApp"); }
    sstring GetFilename() override { return sstring("VfsApp.radiz"); }
    // Gives the first match in joining order; a later component of the same class is not reachable
    // by this lookup.
    VfsComponent* FindVfsComp(const sstring& className) override {
        for (auto& comp : comps)
            if (comp->GetClassName() == className) return comp.get();
        return nullptr;
    }
    // A component that has joined this application.
    VfsTestComp& Join(RezGlobalVFS& vfs, const std::string& className, std::vector<std::string> files) {
        // The component is stored first because the registry and the VFS are given its raw
        // address. It lives on the heap, so growth of comps does not move it, and the returned
        // reference holds until comps is cleared.
        comps.push_back(std::make_unique<VfsTestComp>(this, className, std::move(files)));
        VfsComponents_Add(comps.back().get(), VfsComponentKind::Script);
        EXPECT_TRUE(vfs.AddComp(comps.back().get()));
        return *comps.back();
    }

    RezScriptEngine* engine = nullptr;
    std::vector<std::unique_ptr<VfsTestComp>> comps;
};

class VfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log outlives a single test, so it is set up just once per process.
        if (pRezLog == nullptr) {
            ASSERT_TRUE(InitRezLog());
        }
        engine = std::make_unique<RezScriptEngine>(&host);
        // Set before StartEngine, so that GetEngine already answers if it is asked during the
        // start.
        host.engine = engine.get();
        ASSERT_TRUE(engine->StartEngine());
        // Must follow StartEngine, as the workspace object is read from the running engine.
        global = std::make_unique<RezGlobalVFS>(&host, engine->GetWorkspace()->GetObject());
    }
    void TearDown() override {
        // Users go before what they use: the local and global VFS objects first, then the engine,
        // then the components they were given. The collection comes last, once the engine has let
        // go of its objects.
        locals.clear();
        global.reset();
        if (engine) engine->Shutdown();
        engine.reset();
        host.comps.clear();
        RezScriptObject::CollectGarbage();
    }
    // Runs text in the global scope; false when it failed or was abandoned.
    bool Run(const std::string& text, JS::MutableHandleValue result) {
        JS::RootedObject scope(ScriptProcess::Context(), engine->GetGlobal());
        return engine->ExecuteScript(scope, sstring(text.c_str()), result);
    }
    // The script value as text ("null" for null), or "<failed>".
    std::string Eval(const std::string& text) {
        EngineRealm realm(engine.get());
        JS::RootedValue value(realm.context());
        if (!Run(text, &value)) return "<failed>";
        // The script value null and the script string "null" both come back as "null", so a test
        // that must tell them apart has to compare inside the script.
        if (value.isNull()) return "null";
        return ToUtf8(ToUtf16(engine->ValueToString(value, nullptr, nullptr)));
    }
    // A plain object reachable as the global property name, with its local VFS.
    RezLocalVFS& MakeLocal(VfsTestComp& comp, const char* name) {
        EngineRealm realm(engine.get());
        JS::RootedObject global_object(realm.context(), engine->GetGlobal());
        JS::RootedObject object(realm.context(), JS_NewPlainObject(realm.context()));
        EXPECT_TRUE(JS_DefineProperty(realm.context(), global_object, name, object, 0));
        // The fixture owns the local VFS, so the returned reference is good until TearDown; the
        // component must last as long.
        locals.push_back(std::make_unique<RezLocalVFS>(&comp, object));
        return *locals.back();
    }

    VfsTestHost host;
    std::unique_ptr<RezScriptEngine> engine;
    std::unique_ptr<RezGlobalVFS> global;
    std::vector<std::unique_ptr<RezLocalVFS>> locals;
};

inline sstring S(const std::string& text) { return sstring(text.c_str()); }
inline std::string A(const sstring& text) { return ToUtf8(ToUtf16(text)); }
