#pragma once
// The one registry of garbage-collection roots kept by native code. Every root is a
// traced JS::Heap slot that links itself into an intrusive list; the engine's
// extra-roots tracer walks the list, so moving collections update the slots in
// place. Slots belong to the engine thread: they are linked, traced and unlinked
// there only.

#include <js/RootingAPI.h>
#include <js/TracingAPI.h>

#include <cstddef>

class RootRegistry;

// Base of a registered slot. Not copyable: a copy registers a slot of its own.
class RootNode {
public:
    RootNode(const RootNode&) = delete;
    RootNode& operator=(const RootNode&) = delete;

    bool IsLinked() const { return registry_ != nullptr; }
    const char* Name() const { return name_; }
    const void* Owner() const { return owner_; }

protected:
    RootNode() = default;
    ~RootNode() { Unlink(); }
    // owner: who answers for the root (an engine), so leftovers can be counted per owner.
    // An unnamed root is traced under its name but logged without it.
    void Link(const char* name, const void* owner, bool named = true);
    void Unlink();

private:
    friend class RootRegistry;
    virtual void Trace(JSTracer* tracer) = 0;

    RootRegistry* registry_ = nullptr;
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
    JS::Heap<T> slot_;
};

class RootRegistry {
public:
    static RootRegistry& Instance();

    // The extra-roots tracer installed on the engine context.
    static void TraceAll(JSTracer* tracer, void* registry);

    std::size_t Count() const { return count_; }
    std::size_t CountOwnedBy(const void* owner) const;
    // Unlinks every root of the owner; returns how many there were.
    std::size_t UnlinkOwnedBy(const void* owner);

private:
    friend class RootNode;
    void Add(RootNode* node);
    void Remove(RootNode* node);

    RootNode* head_ = nullptr;
    std::size_t count_ = 0;
};
