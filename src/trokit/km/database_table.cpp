/*
 * Maps numeric handles to shared databases under one mutex. Get hands out a share, so a database
 * taken out by Remove lives on until the last call using it has finished.
 */
#include "database_table.h"

namespace trokit {

unsigned DatabaseTable::Add(std::shared_ptr<OpenDatabase> database) {
    std::lock_guard lock(mutex_);
    if (next_ == 0) next_ = 1;  // 0 is never a handle
    unsigned handle = next_++;
    open_[handle] = std::move(database);
    return handle;
}

std::shared_ptr<OpenDatabase> DatabaseTable::Get(unsigned handle) {
    std::lock_guard lock(mutex_);
    auto found = open_.find(handle);
    return found == open_.end() ? nullptr : found->second;
}

std::shared_ptr<OpenDatabase> DatabaseTable::Remove(unsigned handle) {
    std::lock_guard lock(mutex_);
    auto found = open_.find(handle);
    if (found == open_.end()) return nullptr;
    auto database = std::move(found->second);
    open_.erase(found);
    return database;
}

}  // namespace trokit
