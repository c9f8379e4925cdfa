/*
 * Keeps root slots on two intrusive doubly linked lists, one traced and one untraced. A slot
 * enters the traced list through Link, moves to the untraced one through Unlink, and leaves the
 * registry through Forget or ReleaseOwnedBy. The list pointers live in the node itself, so a node
 * is on at most one list, and registry_ with traced_ tells which. The collector reaches the slots
 * through TraceAll, which walks the traced list alone.
 */
#include "admin/platform/engine/root_registry.h"

#include "admin/platform/engine/engine_panic.h"
#include "runtime/text/sstring.h"

void RootNode::Link(const char* name, const void* owner, bool named) {
    if (IsLinked()) return;
    name_ = name;
    owner_ = owner;
    named_ = named;
    if (EngineLogEnabled()) {
        sstring line(named ? "Adding named root " : "Adding root ");
        if (named) line += sstring(name) + " ";
        line.append(static_cast<const void*>(this));
        EngineLog(line);
    }
    RootRegistry& registry = RootRegistry::Instance();
    if (registry_ != nullptr) registry.Remove(registry.untraced_, this);  // not linked: it waits there
    registry_ = &registry;
    traced_ = true;
    registry.Add(registry.traced_, this);
    ++registry.count_;
}

void RootNode::Unlink() {
    if (!IsLinked()) return;
    if (EngineLogEnabled()) {
        sstring line("Removing root ");
        line.append(static_cast<const void*>(this));
        EngineLog(line);
    }
    registry_->Remove(registry_->traced_, this);
    --registry_->count_;
    traced_ = false;
    registry_->Add(registry_->untraced_, this);
}

void RootNode::Forget() {
    // Unlinking first puts a traced node on the untraced list and lowers count_, so one removal
    // from that list then covers both states.
    Unlink();
    if (registry_ == nullptr) return;
    registry_->Remove(registry_->untraced_, this);
    registry_ = nullptr;
}

RootRegistry& RootRegistry::Instance() {
    // Never destroyed: roots held by static objects may unlink after main returns.
    static RootRegistry* registry = new RootRegistry();
    return *registry;
}

void RootRegistry::TraceAll(JSTracer* tracer, void* data) {
    auto* registry = static_cast<RootRegistry*>(data);
    for (RootNode* node = registry->traced_.head; node != nullptr; node = node->next_) node->Trace(tracer);
}

void RootRegistry::Add(List& list, RootNode* node) {
    node->previous_ = nullptr;
    node->next_ = list.head;
    if (list.head != nullptr) list.head->previous_ = node;
    list.head = node;
}

// The list passed must be the one holding the node: a node without a predecessor overwrites that
// list's head.
void RootRegistry::Remove(List& list, RootNode* node) {
    if (node->previous_ != nullptr) node->previous_->next_ = node->next_;
    else list.head = node->next_;
    if (node->next_ != nullptr) node->next_->previous_ = node->previous_;
    node->previous_ = node->next_ = nullptr;
}

std::size_t RootRegistry::CountOwnedBy(const void* owner) const {
    std::size_t count = 0;
    for (RootNode* node = traced_.head; node != nullptr; node = node->next_)
        if (node->owner_ == owner) ++count;
    return count;
}

std::size_t RootRegistry::ReleaseOwnedBy(const void* owner) {
    std::size_t count = 0;
    for (List* list : {&traced_, &untraced_}) {
        RootNode* node = list->head;
        while (node != nullptr) {
            // Saved first, because Remove nulls the node's own links.
            RootNode* next = node->next_;
            if (node->owner_ == owner) {
                // Untraced slots are emptied too but not counted: with 3 traced and 2 untraced
                // slots, five are cleared and 3 is returned.
                if (node->traced_) {
                    --count_;
                    ++count;
                }
                Remove(*list, node);
                // With registry_ null, the Forget in the node's destructor returns early and
                // leaves the lists alone.
                node->registry_ = nullptr;
                node->traced_ = false;
                node->Clear();
            }
            node = next;
        }
    }
    return count;
}
