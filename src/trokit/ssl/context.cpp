/*
 * Keeps one resumable session per peer in a list ordered by last use; Put and Get hold mutex_
 * throughout.
 */
#include "context.h"

namespace trokit {

void ClientSessionCache::Put(const std::string& peer, SSL_SESSION* session) {
    std::lock_guard lock(mutex_);
    for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (it->first != peer) continue;
        SSL_SESSION_free(it->second);
        order_.erase(it);
        break;
    }
    order_.emplace_front(peer, session);
    // The 257th peer pushes out the one at the back, unused for longest.
    if (order_.size() > kCapacity) {
        SSL_SESSION_free(order_.back().second);
        order_.pop_back();
    }
}

SslSessionPtr ClientSessionCache::Get(const std::string& peer) {
    std::lock_guard lock(mutex_);
    for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (it->first != peer) continue;
        order_.splice(order_.begin(), order_, it);
        // The extra reference keeps the session alive for the caller even if Put drops the entry.
        SSL_SESSION_up_ref(it->second);
        return SslSessionPtr(it->second);
    }
    return nullptr;
}

ClientSessionCache::~ClientSessionCache() {
    for (auto& entry : order_) SSL_SESSION_free(entry.second);
}

}  // namespace trokit
