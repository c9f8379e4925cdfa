/*
 * Holds one process-wide list of the joined components behind a single mutex. Both lookups by
 * global VFS name go through FindLocked, which expects the lock to be held already. One returns
 * the component itself, the other copies two of its texts.
 */
#include "admin/platform/vfs/vfs_component.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {
struct Registry {
    std::mutex mutex;
    std::vector<std::pair<VfsComponent*, VfsComponentKind>> components;
};

Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

// Callers hold the lock.
VfsComponent* FindLocked(Registry& registry, const sstring& globalName) {
    // Two passes let a script component win over a native one added earlier; within a kind the
    // earliest addition wins.
    for (VfsComponentKind kind : {VfsComponentKind::Script, VfsComponentKind::Native}) {
        for (auto& [component, its_kind] : registry.components) {
            // GetGlobalVfsName runs under the lock, so it must not call back into the registry:
            // the mutex is not recursive.
            if (its_kind == kind && component->GetGlobalVfsName() == globalName) return component;
        }
    }
    return nullptr;
}
}  // namespace

void VfsComponents_Add(VfsComponent* component, VfsComponentKind kind) {
    if (component == nullptr) return;
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    registry.components.emplace_back(component, kind);
}

void VfsComponents_Remove(VfsComponent* component) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.components, [&](const auto& entry) { return entry.first == component; });
}

VfsComponent* VfsComponents_FindByGlobalName(const sstring& globalName) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    return FindLocked(registry, globalName);
}

bool VfsComponents_Describe(const sstring& globalName, sstring& className, sstring& pathWithFilename) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    VfsComponent* component = FindLocked(registry, globalName);
    if (component == nullptr) return false;
    // Copied while the lock still holds off VfsComponents_Remove, so the component cannot leave
    // the list midway.
    className = component->GetClassName();
    pathWithFilename = component->GetPathWithFilename();
    return true;
}
