#pragma once
// Environments and secure sockets by handle. A handle is a tag, a slot index
// and the slot's generation, never an address: a closed, stale or made-up
// handle finds nothing, and a socket's object lives until its last call ends.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "environment.h"
#include "secure_socket.h"

namespace trokit {

// A socket held for the length of one call; the busy count tells close that
// someone is inside.
class SocketCall {
public:
    explicit SocketCall(std::shared_ptr<SecureSocket> socket) : socket_(std::move(socket)) {}
    ~SocketCall() {
        if (socket_) socket_->busy.fetch_sub(1);
    }
    SocketCall(SocketCall&&) = default;
    SecureSocket* operator->() const { return socket_.get(); }
    explicit operator bool() const { return socket_ != nullptr; }

private:
    std::shared_ptr<SecureSocket> socket_;
};

class HandleTable {
public:
    void* Add(std::shared_ptr<Environment> environment);
    void* Add(std::shared_ptr<SecureSocket> socket);
    std::shared_ptr<trokit::Environment> FindEnvironment(void* handle);
    SocketCall FindSocket(void* handle);
    // Takes the object out of the table; the handle is dead from here on.
    std::shared_ptr<trokit::Environment> RemoveEnvironment(void* handle);
    std::shared_ptr<SecureSocket> RemoveSocket(void* handle);

    static HandleTable& Instance();

private:
    struct Slot {
        std::uint32_t generation = 1;
        std::shared_ptr<trokit::Environment> environment;
        std::shared_ptr<SecureSocket> socket;
    };
    void* Place(std::shared_ptr<trokit::Environment> environment, std::shared_ptr<SecureSocket> socket);
    Slot* Find(void* handle);

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

}  // namespace trokit
