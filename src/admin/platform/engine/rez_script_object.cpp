/*
 * Binds host C++ code to objects of the SpiderMonkey engine: a wrapped object has one
 * RezScriptObject, found through its ObjectTable entry. Script reaches native code through engine
 * functions whose reserved slots lead back to it; the host reaches script through the wrapper,
 * which enters the engine's realm and roots what it touches. A wrapper refers to its object weakly
 * unless rooted, so the object may die first; the wrapper is then set aside and deleted later,
 * once nothing holds it. Event handlers sit in per-wrapper tables behind a shared mutex because
 * other threads look them up, while the wrapper registries have no lock.
 */
#include "admin/platform/engine/rez_script_object.h"

#include "admin/platform/engine/engine_panic.h"
#include "admin/platform/engine/error_reporter.h"
#include "admin/platform/engine/object_table.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"

#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include <atomic>
#include <set>
#include <unordered_set>

namespace {
// Root names live for the whole process: the registry keeps only the pointer.
constexpr const char* COMP_ROOT_NAME = "ScriptObject for a component instance";
constexpr const char* NON_COMP_ROOT_NAME = "ScriptObject for a non-component instance";

// Every wrapper the host has made and not yet deleted.
std::set<RezScriptObject*>& AllWrappers() {
    // Allocated once and not destroyed at exit, so a wrapper deleted late in shutdown still finds
    // the set to erase itself from.
    static auto* wrappers = new std::set<RezScriptObject*>();
    return *wrappers;
}

// Wrappers whose objects the collector has freed, not yet deleted. Filled inside
// the collector, emptied at safe points; engine thread only.
std::unordered_set<RezScriptObject*>& DeadWrappers() {
    static auto* wrappers = new std::unordered_set<RezScriptObject*>();
    return *wrappers;
}

// Reserved slots of the engine functions behind native methods and properties.
constexpr std::size_t SLOT_HANDLER = 0;  // the native function (private value)
constexpr std::size_t SLOT_ENGINE = 1;   // the engine (private value)

// What an AddProperty getter or setter function knows of its property.
struct AddedProperty {
    // Also the name the accessors look for on `this` to tell an owner of the property from an
    // object that inherits it.
    std::u16string name;
    signed char tiny_id;
    // The read-only bit takes effect in AddedPropertySetter; only the enumerate and permanent bits
    // are given to the engine.
    unsigned char flags;
    ScriptPropGetterFunc getter;
    ScriptPropSetterFunc setter;
};

// Records of AddProperty live for the whole process, as the functions that point
// at them may.
std::vector<std::unique_ptr<AddedProperty>>& AddedProperties() {
    // Held through unique_ptr: when the vector grows, only the pointers move, so the record
    // addresses stored in the function slots stay good.
    static auto* records = new std::vector<std::unique_ptr<AddedProperty>>();
    return *records;
}

// Argument lists of native calls are reused: a call then costs no allocation. The
// pool belongs to the engine thread; nested calls take lists of their own.
class PooledArgs {
public:
    // Takes a free list out of the pool, or makes one if none is free. Example: native A runs with
    // the only pooled list and calls script that calls native B; the pool is then empty, so B gets
    // a new list, and after both return the pool holds two.
    PooledArgs(RezScriptEngine* engine, const JS::CallArgs& call) {
        auto& pool = Pool();
        if (pool.empty()) {
            args_ = new RezScriptArgs(engine, call);
        } else {
            args_ = pool.back().release();
            pool.pop_back();
            args_->Assign(engine, call);
        }
    }
    ~PooledArgs() {
        // Emptied before it goes back, so an idle list does not carry the arguments of a finished
        // call.
        args_->clear();
        auto& pool = Pool();
        // At most 16 idle lists are kept; a list that comes back when 16 are already waiting is
        // deleted.
        if (pool.size() < 16) pool.emplace_back(args_);
        else delete args_;
    }
    // A copy would give the same list back twice, and two later calls would then share it.
    PooledArgs(const PooledArgs&) = delete;
    PooledArgs& operator=(const PooledArgs&) = delete;
    RezScriptArgs& get() { return *args_; }

private:
    static std::vector<std::unique_ptr<RezScriptArgs>>& Pool() {
        static auto* pool = new std::vector<std::unique_ptr<RezScriptArgs>>();
        return *pool;
    }
    RezScriptArgs* args_;
};

// The engine native behind every method made by AddMethod.
bool MethodRouter(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs call = JS::CallArgsFromVp(argc, vp);
    // This pointer is not rooted, so both slots are read at once and it is not used again after
    // computeThis or the handler has had a chance to run the collector.
    JSObject* callee = &call.callee();
    auto handler = reinterpret_cast<ScriptMethodFunc>(js::GetFunctionNativeReserved(callee, SLOT_HANDLER).toPrivate());
    auto* engine = static_cast<RezScriptEngine*>(js::GetFunctionNativeReserved(callee, SLOT_ENGINE).toPrivate());
    ENGINE_REQUIRE(handler != nullptr && engine != nullptr);
    ScriptProcess::StressCollect();
    JS::RootedObject self(context);
    // A call without a `this` gets the global object and a primitive is boxed, so the handler is
    // given an object in either case. On failure the exception is already pending.
    if (!call.computeThis(context, &self)) return false;
    bool ok = true;
    // A C++ exception must not unwind through the engine's own frames; it is turned into a script
    // error here.
    try {
        RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(engine, self, false, false);
        RezScriptValue result(engine);
        PooledArgs args(engine, call);
        handler(engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, args.get(), result);
        ok = result.GetAsJsval(context, call.rval());
    } catch (...) {
        JS_ReportErrorASCII(context, "a native method failed");
        ok = false;
    }
    // Reached after failed handlers too. The argument list and the result are gone by now, as they
    // belong to the try block, and the wrapper is not touched again because dead wrappers are
    // deleted at safe points.
    engine->GetApp()->AtSafePoint();
    return ok;
}

// False means that an exception is pending and `found` says nothing; an absent property is a true
// return with `found` false.
bool HasOwnNamed(JSContext* context, JS::HandleObject object, const std::u16string& name, bool* found) {
    JS::RootedString key(context, NewEngineString(context, name));
    if (key == nullptr) return false;
    JS::RootedId id(context);
    if (!JS_StringToId(context, key, &id)) return false;
    return JS_HasOwnPropertyById(context, object, id, found);
}

// For accessor functions SLOT_HANDLER holds the AddedProperty record, not a native function, so
// this may be used only on functions made by NewAccessor.
const AddedProperty* AddedPropertyOf(JSObject* callee) {
    return static_cast<const AddedProperty*>(js::GetFunctionNativeReserved(callee, SLOT_HANDLER).toPrivate());
}

RezScriptEngine* AccessorEngineOf(JSObject* callee) {
    return static_cast<RezScriptEngine*>(js::GetFunctionNativeReserved(callee, SLOT_ENGINE).toPrivate());
}

// The accessor's `this` into self, and whether it holds the property itself (an
// object that only inherits it has no wrapper of its own for it). False when an
// exception is pending.
bool ResolveAccessorThis(JSContext* context, const JS::CallArgs& call, const AddedProperty* property,
                         JS::MutableHandleObject self, bool* own) {
    *own = false;
    if (!call.computeThis(context, self)) return false;
    return HasOwnNamed(context, self, property->name, own);
}

// The getter of every AddProperty property: the native getter fills the value. An
// object that only inherits the property reads null.
// Runs an accessor's native half on the wrapper of an object that holds the
// property itself; one that only inherits it is left alone. No exception
// crosses into the engine: a failure is reported as `failure`. False when an
// exception is pending.
template <typename NativeHalf>
bool RunOnOwnWrapper(JSContext* context, const JS::CallArgs& call, const AddedProperty* property,
                     RezScriptEngine* engine, const char* failure, NativeHalf native_half) {
    ScriptProcess::StressCollect();
    JS::RootedObject self(context);
    bool own = false;
    if (!ResolveAccessorThis(context, call, property, &self, &own)) return false;
    // The caller has already put its default into the return value, null for the getter and
    // undefined for the setter, so returning here gives the script that default without making a
    // wrapper.
    if (!own) return true;
    try {
        return native_half(RezScriptObject::GetRezScriptObject(engine, self, false, false));
    } catch (...) {
        JS_ReportErrorASCII(context, "%s", failure);
        return false;
    }
}

// Example: P has the property and C inherits it from P. Reading it on P finds an own property and
// runs the native getter; reading it on C calls this same function with C as `this`, finds none
// and gives null.
bool AddedPropertyGetter(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs call = JS::CallArgsFromVp(argc, vp);
    const AddedProperty* property = AddedPropertyOf(&call.callee());
    RezScriptEngine* engine = AccessorEngineOf(&call.callee());
    // Set before anything can return early: this is what an inheriting object reads.
    call.rval().setNull();
    return RunOnOwnWrapper(context, call, property, engine, "a native property getter failed", [&](RezScriptObject* wrapper) {
        RezScriptValue value(engine);
        property->getter(engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, property->tiny_id,
                         value);
        return value.GetAsJsval(context, call.rval());
    });
}

bool AddedPropertySetter(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs call = JS::CallArgsFromVp(argc, vp);
    const AddedProperty* property = AddedPropertyOf(&call.callee());
    RezScriptEngine* engine = AccessorEngineOf(&call.callee());
    call.rval().setUndefined();
    // Assigning to such a property is silently ignored: the function reports success, so no error
    // is thrown even in strict code.
    if (property->setter == nullptr || (property->flags & JSPROP_READONLY)) return true;
    return RunOnOwnWrapper(context, call, property, engine, "a native property setter failed", [&](RezScriptObject* wrapper) {
        // get(0) gives undefined when the function is called with no argument, so the index needs
        // no check.
        RezScriptValue value(engine, call.get(0));
        property->setter(engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, property->tiny_id,
                         value);
        return true;
    });
}

// Returns an unrooted object, which the caller must root before anything else allocates. Null
// means that the engine could not make the function and an exception is pending.
JSObject* NewAccessor(JSContext* context, JSNative native, const char* name, const AddedProperty* property,
                      RezScriptEngine* engine) {
    // The declared argument count follows from the native: 1 for the setter, 0 for the getter.
    JSFunction* function = js::NewFunctionWithReserved(context, native, native == &AddedPropertySetter ? 1 : 0, 0, name);
    if (function == nullptr) return nullptr;
    JSObject* object = JS_GetFunctionObject(function);
    js::SetFunctionNativeReserved(object, SLOT_HANDLER, JS::PrivateValue(const_cast<AddedProperty*>(property)));
    js::SetFunctionNativeReserved(object, SLOT_ENGINE, JS::PrivateValue(engine));
    return object;
}
}  // namespace

// Null for a null pointer and also for a ScriptObject of another implementation; callers that need
// a wrapper check the result with ENGINE_REQUIRE.
RezScriptObject* AsRezScriptObject(ScriptObject* object) {
    return object == nullptr ? nullptr : dynamic_cast<RezScriptObject*>(object);
}

// ---- HandlerRoot ----

namespace {
std::mutex g_dropped_mutex;
std::vector<HeapRoot<JSObject*>*> g_dropped_roots;  // guarded by g_dropped_mutex
// Lets ReleaseDropped return without taking the mutex when no other thread has left a root behind.
std::atomic<bool> g_roots_dropped{false};
}  // namespace

// The root has a heap allocation of its own so that the destructor can hand it to the engine
// thread while this record goes away on another.
HandlerRoot::HandlerRoot(RezScriptEngine* engine, JSObject* function) : root_(new HeapRoot<JSObject*>()) {
    root_->set(function);
    root_->Root("event handler", engine);
}

HandlerRoot::~HandlerRoot() {
    if (ScriptProcess::OnEngineThread()) return;  // root_ goes with this record
    // On other threads the root is only queued, as it has to be removed on the engine thread;
    // ReleaseDropped deletes it there.
    std::lock_guard<std::mutex> lock(g_dropped_mutex);
    g_dropped_roots.push_back(root_.release());
    g_roots_dropped.store(true, std::memory_order_release);
}

// Must run on the engine thread, since deleting a HeapRoot takes it off the engine's roots.
void HandlerRoot::ReleaseDropped() {
    if (!g_roots_dropped.load(std::memory_order_acquire)) return;
    std::vector<HeapRoot<JSObject*>*> dropped;
    {
        std::lock_guard<std::mutex> lock(g_dropped_mutex);
        dropped.swap(g_dropped_roots);
        // Cleared under the same lock as the swap. A root queued afterwards sets the flag again,
        // so it is picked up by the next call and not lost.
        g_roots_dropped.store(false, std::memory_order_release);
    }
    // Deleted after the lock is released, so threads that drop handlers do not wait for the roots
    // to be removed.
    for (HeapRoot<JSObject*>* root : dropped) delete root;
}

// ---- lookup and lifetime ----

namespace {
// Whether the wrappers' steps are traced under the ScriptObj log type.
bool Tracing() { return pRezLog != nullptr && LogAdded(LogScriptObj); }
}  // namespace

// Registers the wrapper in AllWrappers only. The GetRezScriptObject overloads put it into the
// object's table entry, which is what keeps it the single wrapper of that object.
RezScriptObject::RezScriptObject(RezScriptEngine* engine, ScriptComponent* component, JSObject* object)
    : component_(component), engine_(engine) {
    LogStep(LogScriptObj, component != nullptr ? " Entering RezScriptObject::RezScriptObject(w/ 2 args)"
                                               : " Entering RezScriptObject::RezScriptObject(w/ 3 args)");
    object_.set(object);
    AllWrappers().insert(this);
}

// Finds or makes the wrapper of an object whose component is known. An existing wrapper is given
// this component, even if it was first made without one or with another.
RezScriptObject* RezScriptObject::GetRezScriptObject(ScriptComponent* component, JSObject* object) {
    LogStep(LogScriptObj, " BEGINNING OF *RezScriptObject::GetRezScriptObject");
    ENGINE_REQUIRE(object != nullptr && component != nullptr && component->GetEngine() != nullptr);
    ObjectEntry* entry = ObjectTable::Instance().FindOrAdd(object);
    ENGINE_REQUIRE(entry != nullptr);
    if (entry->wrapper != nullptr) {
        // Component threads read the component of a wrapper when they trigger its
        // events; it is written only when it really changes.
        if (entry->wrapper->component_ != component) entry->wrapper->component_ = component;
        return entry->wrapper;
    }
    entry->wrapper = new RezScriptObject(component->GetEngine(), component, object);
    LogStep(LogScriptObj, " AFTER new RezScriptObject(pComp, pJSObj)");
    return entry->wrapper;
}

// With lookupOnly nothing is created, and null means that the object has no wrapper yet. `root`
// counts only when the wrapper is made by this call: one that already exists is returned as it is,
// rooted or not.
RezScriptObject* RezScriptObject::GetRezScriptObject(RezScriptEngine* engine, JSObject* object, bool root,
                                                     bool lookupOnly) {
    LogStep(LogScriptObj, " BEGINNING OF *RezScriptObject::GetRezScriptObject");
    ENGINE_REQUIRE(object != nullptr);
    ObjectTable& table = ObjectTable::Instance();
    ObjectEntry* entry = lookupOnly ? table.Find(object) : table.FindOrAdd(object);
    if (entry == nullptr) {
        ENGINE_REQUIRE(lookupOnly);
        return nullptr;
    }
    if (entry->wrapper != nullptr) return entry->wrapper;
    if (lookupOnly) return nullptr;
    ENGINE_REQUIRE(engine != nullptr);
    LogStep(LogScriptObj, " Before new RezScriptObject(pEngine, pJSObj, bRoot)");
    auto* wrapper = new RezScriptObject(engine, nullptr, object);
    // Entered in the table before FindComp runs, so a lookup of the same object made on the way
    // finds this wrapper instead of making a second one.
    entry->wrapper = wrapper;
    wrapper->component_ = wrapper->FindComp();
    // Comes after the component is known, because Root picks the root's name by it.
    if (root) wrapper->Root();
    return wrapper;
}

namespace {
// Drops a wrapper's event tables; their records hold other wrappers (and the
// wrapper itself), which must not be deleted while a record names them.
void DropTables(std::shared_mutex& mutex, std::map<std::u16string, EventHandler, std::less<>>& listeners,
                std::map<std::u16string, std::map<RezScriptObject*, EventHandler>>& subscribers) {
    // Declared outside the locked block so that the records are destroyed after the mutex is
    // released: letting go of a record can release other wrappers and take the lock of the dropped
    // roots.
    std::map<std::u16string, EventHandler, std::less<>> dropped_listeners;
    std::map<std::u16string, std::map<RezScriptObject*, EventHandler>> dropped_subscribers;
    {
        std::lock_guard<std::shared_mutex> lock(mutex);
        dropped_listeners.swap(listeners);
        dropped_subscribers.swap(subscribers);
    }
}
}  // namespace

// Nothing can reach the candidates' tables any more: they go first, which lets
// go of the holds their records have on these and other wrappers; then the
// wrappers no other thread is using are deleted. The count deleted.
std::size_t RezScriptObject::DeleteUnreachable(const std::vector<RezScriptObject*>& candidates) {
    // All tables are emptied before the first delete because candidates can name each other.
    // Example: A listens with a handler on B and B with one on A; dropping both tables frees both,
    // whereas deleting one by one would find each still in use by the other.
    for (RezScriptObject* wrapper : candidates) DropTables(wrapper->mutex_, wrapper->listeners_, wrapper->subscribers_);
    std::size_t deleted = 0;
    for (RezScriptObject* wrapper : candidates) {
        // A wrapper still in use, such as by a queued event, is skipped. Its tables are already
        // empty, and it stays in the registries for a later call.
        if (wrapper->uses_.load(std::memory_order_acquire) != 0) continue;
        delete wrapper;
        ++deleted;
    }
    return deleted;
}

// Takes every wrapper with no counted reference, whether its object is alive or dead. A live
// object loses only its wrapper and what that held, such as private data and handlers; the next
// GetRezScriptObject makes a fresh one.
std::size_t RezScriptObject::CollectGarbage() {
    std::vector<RezScriptObject*> unreferenced;
    // Collected into a list first, because the destructor erases from this same set and would
    // break the iteration.
    for (RezScriptObject* wrapper : AllWrappers())
        if (wrapper->ref_count_ == 0) unreferenced.push_back(wrapper);
    return DeleteUnreachable(unreferenced);
}

// Empties the tables of one engine's wrappers but keeps the wrappers. Roots of script handlers
// that other threads let go of are then removed as well.
void RezScriptObject::DropEventTables(RezScriptEngine* engine) {
    for (RezScriptObject* wrapper : AllWrappers())
        if (wrapper->engine_ == engine) DropTables(wrapper->mutex_, wrapper->listeners_, wrapper->subscribers_);
    HandlerRoot::ReleaseDropped();
}

std::size_t RezScriptObject::WrapperCount() { return AllWrappers().size(); }

bool RezScriptObject::HasDead() { return !DeadWrappers().empty(); }

// Unlike CollectGarbage, looks only at wrappers whose object has died. One with a reference or a
// hold stays in the dead set and is tried again at the next call.
std::size_t RezScriptObject::ReapDead() {
    auto& dead = DeadWrappers();
    if (dead.empty()) return 0;
    std::vector<RezScriptObject*> candidates;
    for (RezScriptObject* wrapper : dead)
        if (wrapper->ref_count_ == 0 && wrapper->holds_ == 0) candidates.push_back(wrapper);
    return DeleteUnreachable(candidates);
}

RezScriptObject::~RezScriptObject() {
    JSObject* object = object_.get();
    // Checked before any state is changed: an object its component still counts as an instance
    // must not lose its wrapper, so this ends in a panic.
    if (object != nullptr && component_ != nullptr && component_->HasInstance(object)) {
        // deleted behind its component's back
        if (Tracing()) pRezLog->WriteLog(LogScriptObj, sstring("Someone has used 'delete' on a RezScriptObj"));
        ENGINE_PANIC(ENGINE_INVARIANT);
    }
    AllWrappers().erase(this);
    // A null object means that ObjectDied has run, so the wrapper may be in the dead set and must
    // leave it before its memory goes.
    if (object == nullptr) DeadWrappers().erase(this);
    if (object != nullptr) {
        ObjectEntry* entry = ObjectTable::Instance().Find(object);
        // Cleared only if the entry still names this wrapper, so an entry that has passed to
        // another one is left alone. A dead wrapper skips this whole block, as its old address may
        // by now belong to a new object.
        if (entry != nullptr && entry->wrapper == this) entry->wrapper = nullptr;
    }
    object_.Unroot();
}

// The collector may move the object; this writes the new address into the slot. Without it the
// wrapper would point at the old place after a moving collection.
void RezScriptObject::UpdateAfterGC(JSTracer* tracer) {
    if (object_.get() != nullptr) JS_UpdateWeakPointerAfterGC(tracer, &object_.slot());
}

void RezScriptObject::ObjectDied() {
    // A rooted object cannot die; what is left is a wrapper that stands for nothing,
    // deleted at the next safe point once nothing holds it.
    object_.Unroot();
    object_.set(nullptr);
    // Only noted here, as other wrappers' records or a running event may still name this wrapper;
    // ReapDead does the deleting.
    DeadWrappers().insert(this);
}

// ---- WrapperUse ----

WrapperUse::WrapperUse(RezScriptObject* wrapper) : wrapper_(wrapper) {
    if (wrapper_ != nullptr) wrapper_->Use();
}
WrapperUse::WrapperUse(const WrapperUse& other) : WrapperUse(other.wrapper_) {}
// Takes over the other's use without touching the count, and leaves the other empty so that its
// destructor gives nothing back.
WrapperUse::WrapperUse(WrapperUse&& other) noexcept : wrapper_(other.wrapper_) { other.wrapper_ = nullptr; }
WrapperUse& WrapperUse::operator=(const WrapperUse& other) {
    // The new use is taken before the old one is given up. When both are the same wrapper with a
    // count of 1, the count goes 1, 2, 1 and does not touch 0 on the way, where the wrapper could
    // be deleted.
    if (other.wrapper_ != nullptr) other.wrapper_->Use();
    if (wrapper_ != nullptr) wrapper_->Unuse();
    wrapper_ = other.wrapper_;
    return *this;
}
WrapperUse& WrapperUse::operator=(WrapperUse&& other) noexcept {
    // Without this check, moving onto itself would give up the use and then leave the pointer
    // null.
    if (this == &other) return *this;
    if (wrapper_ != nullptr) wrapper_->Unuse();
    wrapper_ = other.wrapper_;
    other.wrapper_ = nullptr;
    return *this;
}
WrapperUse::~WrapperUse() {
    if (wrapper_ != nullptr) wrapper_->Unuse();
}

void RezScriptObject::Root() {
    object_.Root(component_ != nullptr ? COMP_ROOT_NAME : NON_COMP_ROOT_NAME, engine_);
}

// The common gate for methods that need a live object: once ObjectDied has cleared the pointer,
// they stop here instead of handing null to the engine.
JSObject* RezScriptObject::RequireObject() const {
    ENGINE_REQUIRE(engine_ != nullptr && object_.get() != nullptr);
    return object_.get();
}

// Only the first reference roots the object and only the last release unroots it. Example: two
// AddRef and two ReleaseRef calls take the count through 1, 2, 1, 0, with the root set at the
// first 1 and removed at 0.
void RezScriptObject::AddRef() {
    RequireObject();
    if (++ref_count_ == 1) Root();
}

void RezScriptObject::ReleaseRef() {
    ENGINE_REQUIRE(engine_ != nullptr);
    // A release without a matching AddRef is a panic, which includes a release that arrives after
    // ClearRefs.
    if (ref_count_ < 1) ENGINE_PANIC(ENGINE_INVARIANT);
    if (--ref_count_ == 0) object_.Unroot();
}

// Gives up all references at once, whoever took them. With none it does nothing, so a root taken
// without a reference stays.
void RezScriptObject::ClearRefs() {
    ENGINE_REQUIRE(engine_ != nullptr);
    if (ref_count_ <= 0) return;
    ref_count_ = 0;
    object_.Unroot();
}

// Tries the known component, then the one registered for this object, then a native component by
// class name. The answer is not stored here; GetRezScriptObject stores it for a new wrapper, and
// other callers ask again.
ScriptComponent* RezScriptObject::FindComp() {
    LogStep(LogScriptObj, " Entering RezComp *RezScriptObject::FindComp()", 49);
    if (component_ != nullptr) return component_;
    JSObject* object = object_.get();
    if (object == nullptr || engine_ == nullptr) return nullptr;
    if (ScriptComponent* registered = LookupObjectComponent(object)) return registered;
    // Rooted because finding the class name calls into the engine, which may run the collector.
    JS::RootedObject rooted(ScriptProcess::Context(), object);
    return engine_->GetApp()->FindNativeComp(engine_->GetClassName(rooted));
}

// The scope that scripts run in: the component's private object if there is one, otherwise the
// object itself. It does not check for a dead object, which is why the Execute methods call
// RequireObject first.
JSObject* RezScriptObject::GetPrivateObj() {
    if (component_ != nullptr && component_->GetPrivateObject() != nullptr) return component_->GetPrivateObject();
    return object_.get();
}

// ---- tree ----

ScriptObject* RezScriptObject::GetParent() {
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    JSObject* parent = engine_->GetParent(object);
    // The wrapper returned is neither rooted nor referenced, so a caller that keeps it needs
    // AddRef, or CollectGarbage may delete it.
    return parent == nullptr ? nullptr : GetRezScriptObject(engine_, parent, false, false);
}

ScriptObject* RezScriptObject::GetPrototype() {
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    JSObject* prototype = engine_->GetPrototype(object);
    return prototype == nullptr ? nullptr : GetRezScriptObject(engine_, prototype, false, false);
}

// A parent is required, so this cannot be used to remove one. The engine's answer is dropped, so
// the caller does not learn whether the change was made.
void RezScriptObject::SetParent(ScriptObject* parent) {
    RezScriptObject* other = AsRezScriptObject(parent);
    ENGINE_REQUIRE(other != nullptr && other->GetObj() != nullptr);
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    JS::RootedObject parent_object(realm.context(), other->GetObj());
    (void)engine_->SetParent(object, parent_object);
}

void RezScriptObject::SetPrototype(ScriptObject* prototype) {
    RezScriptObject* other = AsRezScriptObject(prototype);
    ENGINE_REQUIRE(other != nullptr && other->GetObj() != nullptr);
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    JS::RootedObject prototype_object(realm.context(), other->GetObj());
    (void)engine_->SetPrototype(object, prototype_object);
}

// ---- methods and properties ----

bool RezScriptObject::AddMethod(const sstring& name, ScriptObject* owner, ScriptMethodFunc function) {
    // A method ends up in two places: as an engine function that scripts call through
    // MethodRouter, and as a native pointer in the property's record, which lets CallMethod run it
    // without entering the engine.
    ENGINE_REQUIRE(function != nullptr);
    EngineRealm realm(engine_);
    JSContext* context = realm.context();
    JS::RootedObject object(context, RequireObject());
    std::string utf8 = ToUtf8(ToUtf16(name));
    JSFunction* made = js::NewFunctionWithReserved(context, &MethodRouter, 0, 0, utf8.c_str());
    ENGINE_REQUIRE(made != nullptr);
    JS::RootedObject function_object(context, JS_GetFunctionObject(made));
    js::SetFunctionNativeReserved(function_object, SLOT_HANDLER, JS::PrivateValue(reinterpret_cast<void*>(function)));
    js::SetFunctionNativeReserved(function_object, SLOT_ENGINE, JS::PrivateValue(engine_));
    std::u16string key = ToUtf16(name);
    // Attributes 0 leave the method out of enumeration but writable and deletable, so a script can
    // replace it.
    if (!JS_DefineUCProperty(context, object, key.data(), key.size(), function_object, 0)) ENGINE_PANIC(ENGINE_NULL_POINTER);

    RezScriptObject* owner_wrapper = AsRezScriptObject(owner);
    JSObject* owner_object = owner_wrapper != nullptr ? owner_wrapper->GetObj() : nullptr;
    ScriptComponent* owner_component = owner_object != nullptr ? LookupObjectComponent(owner_object) : nullptr;
    if (owner_component == nullptr && owner_wrapper != nullptr) owner_component = owner_wrapper->component_;
    // False does not mean that the method is missing: scripts can already call it. Only the record
    // is not filled, so CallMethod finds no native in it and goes through the engine.
    if (owner_component == nullptr) return false;
    RezProperty* record = FindProperty(object, key);
    ENGINE_REQUIRE(record != nullptr);
    JS::RootedValue value(context, JS::ObjectValue(*function_object));
    record->Set(engine_, owner_component, true, false, false, value, function);
    return true;
}

void RezScriptObject::DeleteMethod(const sstring& name) { DeleteProperty(name); }

// For a component's object the property record is tried first and a native handler is called
// directly; everything else goes to the engine by name.
bool RezScriptObject::CallMethod(const sstring& name, ScriptArgs& args, ScriptValue& result, bool onClassObject) {
    EngineRealm realm(engine_);
    JSContext* context = realm.context();
    JS::RootedObject target(context, RequireObject());
    // Changes only where the method is looked up and, for script functions, the object it is
    // called on. A native handler still gets this wrapper.
    if (onClassObject && component_ != nullptr) {
        target = component_->GetConstructorObject();
        ENGINE_REQUIRE(target != nullptr);
    }
    if (component_ != nullptr) {
        RezProperty* record = FindProperty(target, ToUtf16(name));
        if (record != nullptr && record->native != nullptr) {
            // The handler works on a copy, so what it does to the list is not seen by the caller.
            // The overload that takes a function value passes the caller's own list.
            RezScriptArgs copy(args);
            record->native(engine_->GetLibManager(), static_cast<ScriptPrivate*>(this), this, copy, result);
            return true;
        }
    }
    return engine_->CallFunctionName(target, name, args, result);
}

bool RezScriptObject::CallMethod(ScriptValue& function, ScriptArgs& args, ScriptValue& result, bool onClassObject) {
    auto* function_value = dynamic_cast<RezScriptValue*>(&function);
    ENGINE_REQUIRE(function_value != nullptr);
    auto* host_result = dynamic_cast<RezScriptValue*>(&result);
    ENGINE_REQUIRE(host_result != nullptr);
    EngineRealm realm(engine_);
    JSContext* context = realm.context();
    JS::RootedObject target(context, RequireObject());
    if (onClassObject && component_ != nullptr) {
        target = component_->GetConstructorObject();
        ENGINE_REQUIRE(target != nullptr);
    }
    JS::RootedValue value(context);
    if (!function_value->GetAsJsval(context, &value)) return ReportPendingException(context);
    // A value that is not a function gives false here, before any call is tried.
    if (engine_->ValueToFunction(value) == nullptr) return false;
    if (ScriptMethodFunc native = NativeMethodFor(context, target, value)) {
        native(engine_->GetLibManager(), static_cast<ScriptPrivate*>(this), this, args, result);
        return true;
    }
    return engine_->CallFunctionInRealm(context, target, value, args, *host_result);
}

// Finds the native behind a function value by the function's own name: the name is looked up on
// the target and the record's native is returned. Null, which sends the caller to the engine, for
// objects without a component, non-functions, unnamed functions and names the target does not
// have.
ScriptMethodFunc RezScriptObject::NativeMethodFor(JSContext* context, JS::HandleObject target,
                                                  JS::HandleValue function) {
    if (component_ == nullptr || !function.isObject()) return nullptr;
    JS::RootedObject function_object(context, &function.toObject());
    JSFunction* engine_function = JS_GetObjectFunction(function_object);
    if (engine_function == nullptr || JS_GetFunctionId(engine_function) == nullptr) return nullptr;
    std::u16string name;
    JS::RootedString id(context, JS_GetFunctionId(engine_function));
    if (!CopyEngineString(context, id, name) || !HasProperty(target, name)) return nullptr;
    return FindProperty(target, name)->native;
}

// The last parameter is unnamed and not used: the property has no stored value, and what scripts
// read comes from the getter at each access.
bool RezScriptObject::AddProperty(const sstring& name, signed char tinyId, unsigned char flags,
                                  ScriptPropGetterFunc getter, ScriptPropSetterFunc setter, ScriptValue&) {
    ENGINE_REQUIRE(getter != nullptr);
    EngineRealm realm(engine_);
    JSContext* context = realm.context();
    JS::RootedObject object(context, RequireObject());
    auto record = std::make_unique<AddedProperty>(AddedProperty{ToUtf16(name), tinyId, flags, getter, setter});
    std::string utf8 = ToUtf8(record->name);
    // Both functions point at the same record, whose address stays the same when ownership moves
    // to the list below.
    JS::RootedObject get(context, NewAccessor(context, &AddedPropertyGetter, utf8.c_str(), record.get(), engine_));
    JS::RootedObject set(context, NewAccessor(context, &AddedPropertySetter, utf8.c_str(), record.get(), engine_));
    if (get == nullptr || set == nullptr) {
        // The failure is reported by the return value alone; an exception left pending would
        // surface in some later, unrelated engine call.
        JS_ClearPendingException(context);
        return false;
    }
    // An accessor property: the engine has no read-only accessors, so that bit is
    // kept by the setter instead.
    unsigned attributes = flags & (JSPROP_ENUMERATE | JSPROP_PERMANENT);
    if (!JS_DefineUCProperty(context, object, record->name.data(), record->name.size(), get, set, attributes)) {
        JS_ClearPendingException(context);
        return false;
    }
    // Handed over only after the property is defined. From then on script can reach the accessors,
    // so the record must outlive this call.
    AddedProperties().push_back(std::move(record));
    return true;
}

void RezScriptObject::DeleteProperty(const sstring& name) {
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    (void)engine_->DeleteProperty(object, name);
}

void RezScriptObject::SetProperty(const sstring& name, const ScriptValue& value) {
    auto* host = dynamic_cast<const RezScriptValue*>(&value);
    ENGINE_REQUIRE(host != nullptr);
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    JS::RootedValue engine_value(realm.context());
    // If the value cannot be converted the error is reported and the property keeps what it had.
    if (!host->GetAsJsval(realm.context(), &engine_value)) {
        ReportPendingException(realm.context());
        return;
    }
    (void)engine_->SetProperty(object, name, engine_value);
}

bool RezScriptObject::GetProperty(const sstring& name, ScriptValue& value) {
    auto* host = dynamic_cast<RezScriptValue*>(&value);
    ENGINE_REQUIRE(host != nullptr);
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    JS::RootedValue engine_value(realm.context());
    if (!engine_->GetProperty(object, name, &engine_value)) return false;
    // A value that has no engine yet takes this object's before it is filled; one that has an
    // engine keeps it. On a failed read the value is left as it was.
    if (host->GetEngine() == nullptr) host->SetEngine(engine_);
    host->SetAsJsval(engine_value);
    return true;
}

bool RezScriptObject::SetPropertyFlags(const sstring& name, int flags) {
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), RequireObject());
    bool found = false;
    // True only if the property exists and the change worked; a missing property gives false even
    // when the engine reports no error.
    return engine_->SetPropertyAttributes(object, name, static_cast<unsigned>(flags), found) && found;
}

// ---- scripts ----

bool RezScriptObject::ExecuteFile(const sstring& path) {
    RequireObject();
    EngineRealm realm(engine_);
    JS::RootedObject scope(realm.context(), GetPrivateObj());
    return engine_->ExecuteFile(scope, path);
}

bool RezScriptObject::ExecuteScript(const sstring& text) {
    RequireObject();
    EngineRealm realm(engine_);
    JS::RootedObject scope(realm.context(), GetPrivateObj());
    return engine_->ExecuteScript(scope, text, ScriptOrigin{}, false);
}

bool RezScriptObject::ExecuteScript(const sstring& text, ScriptValue& result) {
    auto* host = dynamic_cast<RezScriptValue*>(&result);
    ENGINE_REQUIRE(host != nullptr);
    RequireObject();
    EngineRealm realm(engine_);
    JS::RootedObject scope(realm.context(), GetPrivateObj());
    JS::RootedValue value(realm.context());
    if (!engine_->ExecuteScript(scope, text, &value)) return false;
    if (host->GetEngine() == nullptr) host->SetEngine(engine_);
    host->SetAsJsval(value);
    return true;
}

bool RezScriptObject::GetObjResultFromScript(const sstring& text, ScriptValue& result) {
    RequireObject();
    EngineRealm realm(engine_);
    JS::RootedObject scope(realm.context(), GetPrivateObj());
    // Rooted at once, since making the wrapper runs more code before the result takes hold of the
    // object.
    JS::RootedObject made(realm.context(), engine_->GetObjResultFromScript(scope, text));
    if (made == nullptr) return false;
    RezScriptObject* wrapper = GetRezScriptObject(engine_, made, false, false);
    result.SetAsObject(*wrapper);
    return true;
}

ScriptObject* RezScriptObject::create(const sstring& className) {
    RequireObject();
    return engine_->CreateObjectFromClass(this, className);
}

// ---- identity, environment, logs ----

sstring RezScriptObject::getCompName() { return component_ != nullptr ? component_->GetCompName() : sstring("object"); }
sstring RezScriptObject::getGlobalCompName() {
    return component_ != nullptr ? component_->GetGlobalVfsName() : sstring();
}
bool RezScriptObject::hasIncluded(const sstring& name) {
    return component_ != nullptr && component_->HasIncludedComp(name);
}
ScriptEngine* RezScriptObject::GetEngine() { return engine_; }
ScriptWorkspace* RezScriptObject::GetWorkspace() {
    EngineWorkspace* workspace = engine_ != nullptr ? engine_->GetWorkspace() : nullptr;
    return workspace != nullptr ? workspace->GetScriptWorkspace() : nullptr;
}
// The component that owns the object keeps its local virtual file system.
ScriptLocalVFS* RezScriptObject::GetVFS() {
    // Unlike most methods, answers null for a dead object instead of failing. FindComp is asked,
    // not component_, so a component registered after the wrapper was made is found too.
    JSObject* object = object_.get();
    if (object == nullptr) return nullptr;
    ScriptComponent* component = FindComp();
    return component != nullptr ? component->GetLocalVfs(object) : nullptr;
}
// Messages from an object without a component are dropped, here and in the two methods below.
void RezScriptObject::logMsg(const sstring& text) {
    if (component_ != nullptr) component_->LogMessage(0, text);
}
void RezScriptObject::logErrMsg(const sstring& text) {
    if (component_ != nullptr) component_->LogMessage(1, text);
}
void RezScriptObject::logDevMsg(const sstring& text) {
    if (component_ != nullptr) component_->LogMessage(2, text);
}

// ---- private side ----

void RezScriptObject::SetPrivateData(void* data) { private_data_ = data; }
void* RezScriptObject::GetPrivateData() { return private_data_; }
void RezScriptObject::SetPrivateDataAsScriptValue(const ScriptValue& value) {
    auto* host = dynamic_cast<const RezScriptValue*>(&value);
    ENGINE_REQUIRE(host != nullptr);
    // Kept as a copy, apart from the raw pointer of SetPrivateData: setting one does not change
    // the other.
    private_value_ = *host;
}
ScriptValue& RezScriptObject::GetPrivateDataAsScriptValue() { return private_value_; }

// Including components, search paths and friends belong to the component model,
// which answers through the object's component; objects of no component do nothing.
ScriptObject* RezScriptObject::include(const sstring& componentName, const sstring& className) {
    return component_ != nullptr ? component_->PrivateInclude(this, componentName, className) : nullptr;
}
bool RezScriptObject::addSearchPath(const sstring& path) {
    return component_ != nullptr && component_->PrivateAddSearchPath(this, path);
}
bool RezScriptObject::prependSearchPath(const sstring& path) {
    return component_ != nullptr && component_->PrivatePrependSearchPath(this, path);
}
void RezScriptObject::getSearchPath(ScriptArgs& paths) {
    if (component_ != nullptr) component_->PrivateGetSearchPath(this, paths);
}
void RezScriptObject::clearSearchPath() {
    if (component_ != nullptr) component_->PrivateClearSearchPath(this);
}
void RezScriptObject::rebuildPathCache() {
    if (component_ != nullptr) component_->PrivateRebuildPathCache(this);
}
bool RezScriptObject::addFriend(const sstring& componentName) {
    return component_ != nullptr && component_->PrivateAddFriend(this, componentName);
}
bool RezScriptObject::removeFriend(const sstring& componentName) {
    return component_ != nullptr && component_->PrivateRemoveFriend(this, componentName);
}
// Decided from the target's side: its component must count ours as a friend.
ScriptShared* RezScriptObject::GetSharedPrivateMethods(ScriptObject* target) {
    RezScriptObject* other = AsRezScriptObject(target);
    ENGINE_REQUIRE(other != nullptr);
    // Friendship runs one way: if the target's component counts ours as a friend, we get its
    // private methods, but that gives it no access to ours.
    if (component_ != nullptr && other->component_ != nullptr && other->component_->CountsAsFriend(component_))
        return other;
    return nullptr;
}

// These ScriptComponent bodies refuse or do nothing: include gives null, the yes-or-no calls give
// false, and a list passed for the search path comes back unchanged.
ScriptObject* ScriptComponent::PrivateInclude(RezScriptObject*, const sstring&, const sstring&) { return nullptr; }
bool ScriptComponent::PrivateAddSearchPath(RezScriptObject*, const sstring&) { return false; }
bool ScriptComponent::PrivatePrependSearchPath(RezScriptObject*, const sstring&) { return false; }
void ScriptComponent::PrivateGetSearchPath(RezScriptObject*, ScriptArgs&) {}
void ScriptComponent::PrivateClearSearchPath(RezScriptObject*) {}
void ScriptComponent::PrivateRebuildPathCache(RezScriptObject*) {}
bool ScriptComponent::PrivateAddFriend(RezScriptObject*, const sstring&) { return false; }
bool ScriptComponent::PrivateRemoveFriend(RezScriptObject*, const sstring&) { return false; }

// ---- events ----

bool RezScriptObject::FindHandler(ScriptObject* target, const sstring& event, EventHandler& handler) {
    RezScriptObject* other = AsRezScriptObject(target);
    ENGINE_REQUIRE(other != nullptr);
    // Both sides need a component. A listener on an object without one can be registered but is
    // not found here, so triggering it gives false.
    if (component_ == nullptr || other->component_ == nullptr) return false;
    // The name is viewed in place and compared directly, as the map's std::less<> accepts a view;
    // no key string is built for a lookup. An event with no text is looked up as the empty name.
    const unsigned short* units = event.getUnicode();
    const std::u16string_view name =
        units != nullptr ? std::u16string_view(reinterpret_cast<const char16_t*>(units), event.getLength())
                         : std::u16string_view();
    // Shared: every producer of events for the target looks its handler up here.
    std::shared_lock<std::shared_mutex> lock(other->mutex_);
    auto found = other->listeners_.find(name);
    if (found == other->listeners_.end()) return false;
    // Copied while the lock is held. The copy keeps its own hold on the handler, so an unlisten
    // right after this cannot take it away from a call in progress.
    handler = found->second;
    return true;
}

bool RezScriptObject::trigger(ScriptObject* target, const sstring& event, ScriptArgs& args, ScriptValue& result) {
    EventHandler handler;
    if (!FindHandler(target, event, handler)) return false;
    // Checked only once a handler is found, so a trigger without a listener returns false on
    // whatever thread it runs. With one, the handler would run right here, which only the app's
    // thread may do.
    if (!engine_->GetApp()->IsAppThread()) EngineFatal("trigger called by a thread other than the app's thread");
    // Runs on the handler's target, which is another wrapper than the event's target when
    // listenRedirect was used.
    return handler.target->CallFunction(handler, args, result);
}

namespace {
RezScriptArgs& HostArgs(ScriptArgs& args) {
    auto* host = dynamic_cast<RezScriptArgs*>(&args);
    ENGINE_REQUIRE(host != nullptr);
    return *host;
}
}  // namespace

bool RezScriptObject::triggerAsync(ScriptObject* target, const sstring& event, ScriptArgs& args) {
    EventHandler handler;
    if (!FindHandler(target, event, handler)) return false;
    // Moves the local copy; the record in the target's table stays for the next event. The handler
    // does not run here, so true means only that the event was queued.
    return engine_->GetApp()->QueueEvent(event, std::move(handler), HostArgs(args), nullptr, nullptr);
}

bool RezScriptObject::triggerAsyncWithCallback(ScriptObject* target, const sstring& event, ScriptArgs& args,
                                               ScriptAsyncCallbackFunc callback, void* parameter) {
    ENGINE_REQUIRE(callback != nullptr);
    EventHandler handler;
    if (!FindHandler(target, event, handler)) return false;
    return engine_->GetApp()->QueueEvent(event, std::move(handler), HostArgs(args), callback, parameter);
}

void RezScriptObject::listen(const sstring& event, ScriptMethodFunc handler) {
    listenRedirect(event, this, handler);
}

void RezScriptObject::listenRedirect(const sstring& event, ScriptObject* handlerObject, ScriptMethodFunc handler) {
    RezScriptObject* target = AsRezScriptObject(handlerObject);
    ENGINE_REQUIRE(target != nullptr && handler != nullptr);
    EventHandler record;
    record.target = target;
    record.native = handler;
    std::lock_guard<std::shared_mutex> lock(mutex_);
    // One listener per event: a second listen for the same name replaces the first, native or
    // script alike.
    listeners_[ToUtf16(event)] = record;
}

void RezScriptObject::listen(const sstring& event, JSFunction* handler) { listenRedirect(event, this, handler); }

void RezScriptObject::listenRedirect(const sstring& event, ScriptObject* handlerObject, JSFunction* handler) {
    RezScriptObject* target = AsRezScriptObject(handlerObject);
    ENGINE_REQUIRE(target != nullptr && handler != nullptr);
    EventHandler record;
    record.target = target;
    // The root keeps the function alive even if no script refers to it any more. It is shared, so
    // copies of the record made for queued events use the same root, and the last one to go
    // releases it.
    record.script = std::make_shared<HandlerRoot>(engine_, JS_GetFunctionObject(handler));
    std::lock_guard<std::shared_mutex> lock(mutex_);
    listeners_[ToUtf16(event)] = record;
}

void RezScriptObject::unlisten(const sstring& event) {
    EventHandler dropped;  // released after the lock
    std::lock_guard<std::shared_mutex> lock(mutex_);
    auto found = listeners_.find(ToUtf16(event));
    if (found == listeners_.end()) return;
    // Moved out before the erase, so the map entry holds nothing when it is destroyed under the
    // lock.
    dropped = std::move(found->second);
    listeners_.erase(found);
}

bool RezScriptObject::isListeningForEvent(const sstring& event) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    return listeners_.count(ToUtf16(event)) != 0;
}

bool RezScriptObject::isAnyoneSubscribedToEvent(const sstring& event) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    // Tests for the event's entry, which the first subscribe creates and DropTables removes along
    // with the rest of the table.
    return subscribers_.count(ToUtf16(event)) != 0;
}

bool RezScriptObject::subscribe(ScriptObject* subscriber, const sstring& event, ScriptMethodFunc handler) {
    ENGINE_REQUIRE(handler != nullptr);
    RezScriptObject* other = AsRezScriptObject(subscriber);
    ENGINE_REQUIRE(other != nullptr);
    if (component_ == nullptr || other->component_ == nullptr) return false;
    EventHandler record;
    record.target = other;
    record.native = handler;
    std::lock_guard<std::shared_mutex> lock(mutex_);
    // Keyed by event, then by subscriber, so subscribing again replaces that subscriber's handler.
    // Example: A, B and again A on one event leave two entries, and a broadcast queues two calls,
    // with A's newer handler.
    subscribers_[ToUtf16(event)][other] = record;
    return true;
}

bool RezScriptObject::subscribe(ScriptObject* subscriber, const sstring& event, JSFunction* handler) {
    ENGINE_REQUIRE(handler != nullptr);
    RezScriptObject* other = AsRezScriptObject(subscriber);
    ENGINE_REQUIRE(other != nullptr);
    if (component_ == nullptr || other->component_ == nullptr) return false;
    EventHandler record;
    record.target = other;
    // Made before the lock is taken, so no thread waits on the table while the engine adds a root.
    record.script = std::make_shared<HandlerRoot>(engine_, JS_GetFunctionObject(handler));
    std::lock_guard<std::shared_mutex> lock(mutex_);
    subscribers_[ToUtf16(event)][other] = record;
    return true;
}

bool RezScriptObject::broadcast(const sstring& event, ScriptArgs& args) {
    // Held for the whole walk, so the set of subscribers cannot change between two queued events.
    std::lock_guard<std::shared_mutex> lock(mutex_);
    auto found = subscribers_.find(ToUtf16(event));
    if (found == subscribers_.end()) return false;
    bool queued = false;
    for (auto& [subscriber, handler] : found->second) {
        ENGINE_REQUIRE(subscriber != nullptr);
        // The handler is passed without a move and stays in the table for the next broadcast. One
        // accepted event is enough for true: with three subscribers and two refusals the result is
        // still true.
        if (engine_->GetApp()->QueueEvent(event, handler, HostArgs(args), nullptr, nullptr)) queued = true;
    }
    return queued;
}

// To be called on the wrapper named as the handler's target, as trigger does, because this object
// becomes `this` for a script function and the wrapper passed to a native one.
bool RezScriptObject::CallFunction(const EventHandler& handler, ScriptArgs& args, ScriptValue& result) {
    if (handler.IsNative()) {
        handler.native(engine_->GetLibManager(), static_cast<ScriptPrivate*>(this), this, args, result);
        return true;
    }
    // A record holds either a native function or a script one; with neither there is nothing to
    // call, and this stops before the pointer is used.
    ENGINE_REQUIRE(handler.script != nullptr);
    EngineRealm realm(engine_);
    JS::RootedObject self(realm.context(), RequireObject());
    JS::RootedValue function(realm.context(), JS::ObjectValue(*handler.script->get()));
    return engine_->CallFunction(self, function, args, result);
}
