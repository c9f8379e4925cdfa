#pragma once
// RezComp: one script class of one application, base of script and native
// components. It keeps the component's names, directory and location cache, its
// instances and constructor object, what it has included and who its friends are.
// Owned and deleted by its application; application thread only.
#include "admin/platform/app/rez_comp_loc_cache.h"
#include "admin/platform/engine/root_registry.h"
#include "admin/platform/engine/script_host.h"
#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <set>
#include <string>
#include <vector>

class RezApp;
class RezScriptObject;

class RezComp : public ScriptComponent {
public:
    RezComp(RezApp* app, const sstring& compName, const sstring& file, const sstring& className);
    ~RezComp() override;
    RezComp(const RezComp&) = delete;
    RezComp& operator=(const RezComp&) = delete;

    virtual bool AddToApp() = 0;
    // The wrapper of the class's constructor object installed on parent, or NULL.
    virtual RezScriptObject* AddToObject(JSObject* parent) = 0;
    virtual void DestroyingEngine();
    virtual void AddInstance(JSObject* object);
    virtual void RemoveInstance(JSObject* object);
    bool HasInstance(JSObject* object) override;
    virtual void AddNonInstance(JSObject* object);
    virtual int GetGlobalVfsID() const { return global_id_; }
    sstring GetGlobalVfsName() override { return global_name_; }
    virtual std::vector<sstring>& GetVfsFiles() = 0;
    virtual const unsigned char* GetVfsFileData(const sstring& name, int& size) = 0;
    virtual void FreeVfsFileData(const unsigned char* data) = 0;

    void SetPath(const sstring& path);
    sstring GetDesc() const { return comp_name_ + " with class name " + class_name_; }
    [[nodiscard]] bool GetCompFilename(const sstring& name, sstring& file);

    void SetConstructorObj(JSObject* object);
    JSObject* GetConstructorObj() const { return constructor_.get(); }
    JSObject* GetConstructorObjForIncludedComp(const sstring& className);

    void AddIncludedComp(RezComp* comp);
    bool HasIncludedComp(RezComp* comp) const;
    bool HasIncludedComp(const sstring& globalName) override;
    bool ClassNameInUse(const sstring& className) const;

    void AddFriend(const sstring& key);
    bool RemoveFriend(const sstring& key);
    bool HasFriend(const sstring& key) const;
    const std::set<sstring>& GetFriends() const { return friends_; }

    RezApp* GetApp() const { return app_; }
    JSObject* GetScriptObject() const { return private_object_.get(); }
    const sstring& GetClassName() const { return class_name_; }
    const sstring& GetFilename() const { return file_name_; }
    const sstring& GetPath() const { return path_; }
    const sstring& GetPathWithFilename() const { return path_with_file_; }
    RezCompLocCache& GetCompLocs() { return locations_; }
    std::size_t InstanceCount() const { return instances_.size(); }

    // The component an engine object was registered with, NULL when none.
    static RezComp* LookupComp(JSObject* object);

    // An instance the collector found unreachable (noted inside the collector), run
    // at a safe point: the instance is finalised once and its wrapper let go.
    void FinalizeCollected(RezScriptObject* wrapper);

    // ScriptComponent
    RezScriptEngine* GetEngine() override;
    void InstanceCollected(RezScriptObject* wrapper) override;
    JSObject* GetPrivateObject() override { return private_object_.get(); }
    JSObject* GetConstructorObject() override { return constructor_.get(); }
    sstring GetCompName() override { return comp_name_; }
    bool CallSetPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                             JS::HandleValue value, bool onClassObject) override;
    bool CallDeletePropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                bool onClassObject) override;
    void LogMessage(int level, const sstring& text) override;
    ScriptObject* PrivateInclude(RezScriptObject* self, const sstring& componentName,
                                 const sstring& className) override;
    bool PrivateAddSearchPath(RezScriptObject* self, const sstring& path) override;
    bool PrivatePrependSearchPath(RezScriptObject* self, const sstring& path) override;
    void PrivateGetSearchPath(RezScriptObject* self, ScriptArgs& paths) override;
    void PrivateClearSearchPath(RezScriptObject* self) override;
    void PrivateRebuildPathCache(RezScriptObject* self) override;
    bool PrivateAddFriend(RezScriptObject* self, const sstring& componentName) override;
    bool PrivateRemoveFriend(RezScriptObject* self, const sstring& componentName) override;
    bool CountsAsFriend(ScriptComponent* caller) override;
    ScriptLocalVFS* GetLocalVfs(JSObject* object) override;

protected:
    // Makes the private object, roots it under the name and maps it to this component.
    bool CreatePrivateObject(const sstring& rootName);
    // Drops this component from every object it was mapped to, so no lookup
    // (object -> component, wrapper -> component, property record -> component)
    // can reach it once it is gone.
    void ForgetObjects();
    RezScriptObject* FirstInstance() const { return instances_.empty() ? nullptr : *instances_.begin(); }
    bool OwnsInstance(RezScriptObject* wrapper) const { return instances_.count(wrapper) != 0; }
    // Finalises one instance, alive or already freed by the collector; the base
    // only forgets it (script components have no destructor of their own).
    virtual void FinalizeInstance(RezScriptObject* wrapper) { ForgetInstance(wrapper); }
    // Takes the instance out of the bookkeeping; its wrapper is no longer held.
    void ForgetInstance(RezScriptObject* wrapper);

    HeapRoot<JSObject*> private_object_;
    sstring private_root_name_;
    RezApp* app_;
    sstring comp_name_;
    sstring class_name_;
    sstring file_name_;
    sstring path_;
    sstring path_with_file_;
    RezCompLocCache locations_;
    sstring location_name_;

private:
    void Track(JSObject* object);
    RezScriptObject* WrapperOf(JSObject* object) const;

    // Held (not referenced) wrappers: the collector may free their objects, and the
    // component then finalises them at the next safe point.
    std::set<RezScriptObject*> instances_;
    std::vector<RezScriptObject*> mapped_;  // referenced wrappers of every object mapped to us
    HeapRoot<JSObject*> constructor_;
    int global_id_;
    sstring global_name_;
    std::set<sstring> included_;
    std::set<sstring> included_classes_;
    std::set<sstring> friends_;
};
