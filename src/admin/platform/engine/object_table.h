#pragma once
// What the host keeps per engine object: its wrapper, its component and its
// property records. The table is keyed by the object's identity (stable across
// moving collections) and swept after every collection, so an entry never outlives
// its object and a new object at a freed address never inherits an old entry.

#include "admin/platform/engine/root_registry.h"

#include <js/GCAPI.h>
#include <js/RootingAPI.h>
#include <jsapi.h>
#include <mozilla/HashTable.h>

#include <map>
#include <memory>
#include <string>

class RezScriptObject;
class ScriptComponent;
struct RezProperty;

struct ObjectEntry {
    ObjectEntry();
    ~ObjectEntry();
    RezScriptObject* wrapper = nullptr;   // not owned; told when the object dies
    ScriptComponent* component = nullptr; // not owned
    bool instance = false;                 // the component hears when the object is freed
    std::map<std::u16string, RezProperty> properties;
    JS::Heap<JSObject*> parent;           // the parent the host recorded; weak
};

class ObjectTable {
public:
    static ObjectTable& Instance();

    // The entry of the object, NULL when it has none.
    ObjectEntry* Find(JSObject* object);
    // The entry of the object, made when absent; NULL only when memory runs out.
    ObjectEntry* FindOrAdd(JSObject* object);
    // Drops the entry (and its records) of a live object.
    void Remove(JSObject* object);

    // Installed as the context's weak-pointer callback: drops entries of dead
    // objects and follows moved ones.
    static void SweepAfterGC(JSTracer* tracer, void* table);

    // Runs for every entry (e.g. to empty the values of every record).
    template <typename Visit> void ForEach(Visit&& visit) {
        for (auto iterator = map_.iter(); !iterator.done(); iterator.next()) visit(*iterator.get().value());
    }
    std::size_t Size() const { return map_.count(); }
    // Drops every entry; wrappers are told that their objects are gone.
    void Clear();
    // Forgets the address cache; called whenever a collection may move or free objects.
    void FlushCache();
    // Installed as the context's nursery-collection callback.
    static void NurseryCollected(JSContext* context, JS::GCNurseryProgress progress, JS::GCReason reason);

private:
    using Key = JS::Heap<JSObject*>;
    using Map = mozilla::HashMap<Key, ObjectEntry*, js::MovableCellHasher<Key>, js::SystemAllocPolicy>;
    void Sweep(JSTracer* tracer);
    Map map_;
    // Recent lookups by address. Every collection flushes it, so an address in it
    // always names the live object it was stored for.
    struct CacheSlot {
        JSObject* object = nullptr;
        ObjectEntry* entry = nullptr;
    };
    static constexpr std::size_t CACHE_SIZE = 256;
    static std::size_t CacheIndex(JSObject* object) { return (reinterpret_cast<uintptr_t>(object) >> 4) % CACHE_SIZE; }
    CacheSlot cache_[CACHE_SIZE];
};
