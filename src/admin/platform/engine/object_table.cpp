/*
 * Maps each engine object to its one heap-allocated ObjectEntry, with a small address cache in
 * front of the hash map. Find and FindOrAdd fill the cache; the map owns the entries, which
 * Remove, Sweep and Clear delete. The map survives moving collections because it hashes by cell
 * identity, but the cache goes by raw address, so it is flushed after nursery collections and at
 * the start of each sweep.
 */
#include "admin/platform/engine/object_table.h"

#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/script_host.h"

#include <vector>

// Defined here because destroying the properties map needs the full RezProperty type, which the
// header only declares.
ObjectEntry::ObjectEntry() = default;
ObjectEntry::~ObjectEntry() = default;

ObjectTable& ObjectTable::Instance() {
    // Never destroyed: the process's context is torn down before static objects go.
    static ObjectTable* table = new ObjectTable();
    return *table;
}

ObjectEntry* ObjectTable::Find(JSObject* object) {
    if (object == nullptr) return nullptr;
    // Each address has one possible slot, so objects at 0x1000 and 0x2000 both land in slot 0 and
    // displace each other. Only hits are stored; a miss is looked up again next time.
    CacheSlot& cached = cache_[CacheIndex(object)];
    if (cached.object == object) return cached.entry;
    auto found = map_.lookup(object);
    if (!found) return nullptr;
    cached = {object, found->value()};
    return found->value();
}

ObjectEntry* ObjectTable::FindOrAdd(JSObject* object) {
    if (object == nullptr) return nullptr;
    CacheSlot& cached = cache_[CacheIndex(object)];
    if (cached.object == object) return cached.entry;
    auto slot = map_.lookupForAdd(object);
    if (slot) {
        cached = {object, slot->value()};
        return slot->value();
    }
    auto entry = std::make_unique<ObjectEntry>();
    // If the map cannot grow, the unique_ptr frees the entry and the cache stays as it was.
    if (!map_.add(slot, object, entry.get())) return nullptr;
    cached = {object, entry.get()};
    return entry.release();
}

void ObjectTable::FlushCache() {
    for (CacheSlot& slot : cache_) slot = CacheSlot{};
}

void ObjectTable::NurseryCollected(JSContext*, JS::GCNurseryProgress, JS::GCReason) { Instance().FlushCache(); }

void ObjectTable::Remove(JSObject* object) {
    CacheSlot& cached = cache_[CacheIndex(object)];
    // The slot must be emptied before the entry is deleted, or a later Find would return the freed
    // entry. Unlike Clear, this does not tell the wrapper anything.
    if (cached.object == object) cached = CacheSlot{};
    auto found = map_.lookup(object);
    if (!found) return;
    ObjectEntry* entry = found->value();
    map_.remove(found);
    delete entry;
}

void ObjectTable::SweepAfterGC(JSTracer* tracer, void* table) { static_cast<ObjectTable*>(table)->Sweep(tracer); }

void ObjectTable::Sweep(JSTracer* tracer) {
    FlushCache();
    // Moved entries are taken out and put back under their new address.
    std::vector<std::pair<JSObject*, ObjectEntry*>> moved;
    for (auto iterator = map_.modIter(); !iterator.done(); iterator.next()) {
        ObjectEntry* entry = iterator.get().value();
        JSObject* before = iterator.get().key().unbarrieredGet();
        JSObject* after = before;
        bool alive = JS_UpdateWeakPointerAfterGCUnbarriered(tracer, &after);
        if (entry->wrapper != nullptr) entry->wrapper->UpdateAfterGC(tracer);
        // The parent does not keep its object alive: it follows a moved one and becomes null for a
        // dead one.
        if (entry->parent.get() != nullptr) JS_UpdateWeakPointerAfterGC(tracer, &entry->parent);
        if (!alive) {
            if (entry->wrapper != nullptr) {
                entry->wrapper->ObjectDied();
                // Inside the collector: the component only notes the instance.
                if (entry->instance && entry->component != nullptr)
                    entry->component->InstanceCollected(entry->wrapper);
            }
            iterator.remove();
            delete entry;
            continue;
        }
        if (after != before) {
            moved.emplace_back(after, entry);
            iterator.remove();
        }
    }
    // Reinsertion waits until the iteration is over, since adding to the map could rehash it under
    // the iterator.
    for (auto& [object, entry] : moved) {
        if (!map_.putNew(object, entry)) {
            // No memory to keep the entry: the object simply loses its host records.
            if (entry->wrapper != nullptr) entry->wrapper->ObjectDied();
            delete entry;
        }
    }
}

void ObjectTable::Clear() {
    FlushCache();
    for (auto iterator = map_.modIter(); !iterator.done(); iterator.next()) {
        ObjectEntry* entry = iterator.get().value();
        if (entry->wrapper != nullptr) entry->wrapper->ObjectDied();
        iterator.remove();
        delete entry;
    }
}
