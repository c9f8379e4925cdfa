#pragma once
// The one registry of garbage-collection roots kept by native code. Every root is a
// traced JS::Heap slot that links itself into an intrusive list; the engine's
// extra-roots tracer walks the list, so moving collections update the slots in
// place. A slot that stops being a root stays known to the registry (untraced)
// with its engine, so that the engine can clear it when it shuts down: a slot
// that still named a freed thing would make its later destruction touch memory
// the engine has already given back. Slots belong to the engine thread: they are
// linked, traced and unlinked there only.

#include <js/RootingAPI.h>
#include <js/TracingAPI.h>

#include <cstddef>

class RootRegistry;

// Base of a registered slot. Not copyable: a copy registers a slot of its own.
class RootNode {
public:
    RootNode(const RootNode&) = delete;
    RootNode& operator=(const RootNode&) = delete;

    bool IsLinked() const { return registry_ != nullptr && traced_; }
    const char* Name() const { return name_; }
    const void* Owner() const { return owner_; }

protected:
    RootNode() = default;
    ~RootNode() { Forget(); }
    // owner: who answers for the root (an engine), so leftovers can be counted per owner.
    // An unnamed root is traced under its name but logged without it.
    void Link(const char* name, const void* owner, bool named = true);
    // No longer a root; the slot stays known to its owner until Forget.
    void Unlink();
    void Forget();

private:
    friend class RootRegistry;
    virtual void Trace(JSTracer* tracer) = 0;
    // Empties the slot (while the engine still exists).
    virtual void Clear() = 0;

    RootRegistry* registry_ = nullptr;
    bool traced_ = false;
    RootNode* previous_ = nullptr;
    RootNode* next_ = nullptr;
    const char* name_ = "";
    const void* owner_ = nullptr;
    bool named_ = true;
};

// A root on one JS::Heap<T> slot. The slot itself can also be used weakly while
// it is not linked (the wrappers of script objects do that).
template <typename T>
class HeapRoot final : public RootNode {
public:
    HeapRoot() = default;
    ~HeapRoot() = default;

    JS::Heap<T>& slot() { return slot_; }
    const JS::Heap<T>& slot() const { return slot_; }
    T get() const { return slot_.get(); }
    void set(const T& value) { slot_ = value; }

    void Root(const char* name, const void* owner, bool named = true) {
        if (!IsLinked()) Link(name, owner, named);
    }
    void Unroot() { Unlink(); }

private:
    void Trace(JSTracer* tracer) override { JS::TraceEdge(tracer, &slot_, Name()); }
    // Written past the engine's barrier: what an untraced slot names may have been
    // freed already (the barrier would read it), and a collection skips a slot
    // that has been emptied.
    void Clear() override { *slot_.unsafeGet() = JS::SafelyInitialized<T>::create(); }
    JS::Heap<T> slot_;
};

class RootRegistry {
public:
    static RootRegistry& Instance();

    // The extra-roots tracer installed on the engine context.
    static void TraceAll(JSTracer* tracer, void* registry);

    std::size_t Count() const { return count_; }
    std::size_t CountOwnedBy(const void* owner) const;
    // Unlinks every root of the owner and empties every slot the owner ever
    // rooted; returns how many were still roots. The owner's engine must still
    // exist.
    std::size_t ReleaseOwnedBy(const void* owner);

private:
    friend class RootNode;
    struct List {
        RootNode* head = nullptr;
    };
    void Add(List& list, RootNode* node);
    void Remove(List& list, RootNode* node);

    List traced_;
    List untraced_;  // slots that were roots, still holding what they named
    std::size_t count_ = 0;
};
