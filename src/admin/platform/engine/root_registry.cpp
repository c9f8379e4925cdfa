#include "admin/platform/engine/root_registry.h"

#include "admin/platform/engine/engine_panic.h"
#include "runtime/text/sstring.h"

void RootNode::Link(const char* name, const void* owner, bool named) {
    name_ = name;
    owner_ = owner;
    named_ = named;
    if (EngineLogEnabled()) {
        sstring line(named ? "Adding named root " : "Adding root ");
        if (named) line += sstring(name) + " ";
        line.append(static_cast<const void*>(this));
        EngineLog(line);
    }
    RootRegistry::Instance().Add(this);
}

void RootNode::Unlink() {
    if (registry_ == nullptr) return;
    if (EngineLogEnabled()) {
        sstring line("Removing root ");
        line.append(static_cast<const void*>(this));
        EngineLog(line);
    }
    registry_->Remove(this);
}

RootRegistry& RootRegistry::Instance() {
    // Never destroyed: roots held by static objects may unlink after main returns.
    static RootRegistry* registry = new RootRegistry();
    return *registry;
}

void RootRegistry::TraceAll(JSTracer* tracer, void* data) {
    auto* registry = static_cast<RootRegistry*>(data);
    for (RootNode* node = registry->head_; node != nullptr; node = node->next_) node->Trace(tracer);
}

void RootRegistry::Add(RootNode* node) {
    node->registry_ = this;
    node->previous_ = nullptr;
    node->next_ = head_;
    if (head_ != nullptr) head_->previous_ = node;
    head_ = node;
    ++count_;
}

void RootRegistry::Remove(RootNode* node) {
    if (node->previous_ != nullptr) node->previous_->next_ = node->next_;
    else head_ = node->next_;
    if (node->next_ != nullptr) node->next_->previous_ = node->previous_;
    node->registry_ = nullptr;
    node->previous_ = node->next_ = nullptr;
    --count_;
}

std::size_t RootRegistry::CountOwnedBy(const void* owner) const {
    std::size_t count = 0;
    for (RootNode* node = head_; node != nullptr; node = node->next_)
        if (node->owner_ == owner) ++count;
    return count;
}

std::size_t RootRegistry::UnlinkOwnedBy(const void* owner) {
    std::size_t count = 0;
    RootNode* node = head_;
    while (node != nullptr) {
        RootNode* next = node->next_;
        if (node->owner_ == owner) {
            Remove(node);
            ++count;
        }
        node = next;
    }
    return count;
}
