/*
 * Keeps each pending connection in one process-wide map from token to listener and connection,
 * with every function holding the same mutex while it works. An entry leaves the map either
 * through HandOver_Take, which passes the connection to the caller to destroy or use, or through
 * HandOver_DropListener, which destroys it.
 */
#include "admin/components/sockets/hand_over.h"

#include <map>
#include <mutex>

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// The reference outlives no lock: callers take Lock() first and keep it while they use the map.
std::map<int, HandOverEntry>& Table() {
    static std::map<int, HandOverEntry> table;
    return table;
}

int next_token = 1;

}  // namespace

int HandOver_Add(SockComp* listener, SOCK* connection) {
    std::lock_guard<std::mutex> guard(Lock());
    if (next_token <= 0) return 0;  // every token has been handed out once
    const int token = next_token++;
    Table()[token] = HandOverEntry{listener, connection};
    return token;
}

bool HandOver_Take(int token, HandOverEntry& entry) {
    std::lock_guard<std::mutex> guard(Lock());
    auto found = Table().find(token);
    if (found == Table().end()) return false;
    entry = found->second;
    Table().erase(found);
    return true;
}

SockComp* HandOver_Listener(int token) {
    std::lock_guard<std::mutex> guard(Lock());
    auto found = Table().find(token);
    return found != Table().end() ? found->second.listener : nullptr;
}

void HandOver_DropListener(SockComp* listener) {
    std::lock_guard<std::mutex> guard(Lock());
    for (auto entry = Table().begin(); entry != Table().end();) {
        if (entry->second.listener != listener) {
            ++entry;
            continue;
        }
        sockDestroy(entry->second.connection);
        entry = Table().erase(entry);
    }
}
