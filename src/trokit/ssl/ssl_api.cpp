// The secure-socket entry points of libtro5ssl.so.
#include <openssl/ssl.h>

#include "guarded_call.h"
#include "handle_table.h"
#include "trokit.h"

using namespace trokit;

namespace {

// Handles from the C interface are looked up in this one process-wide table and are not
// dereferenced here.
HandleTable& Handles() { return HandleTable::Instance(); }

// An attribute call goes to the environment or the socket the handle names.
template <typename OnEnvironment, typename OnSocket>
int OnHandle(tro_handle handle, OnEnvironment on_environment, OnSocket on_socket) {
    // The found object is held by the variable in the condition, and so stays alive until the
    // callback has returned, even if another thread closes the handle meanwhile.
    if (auto environment = Handles().FindEnvironment(handle)) return on_environment(*environment);
    // The socket is passed on inside its holder, not as a plain reference, so the callbacks reach
    // it with an arrow.
    if (auto socket = Handles().FindSocket(handle)) return on_socket(socket);
    return TRO_ERR_HANDLE;
}

}  // namespace

extern "C" {

// Creates an environment that still has to be initialised. Its attributes are set between this
// call and tro_environment_init, and sockets can be opened after that.
__attribute__((visibility("default"))) int tro_environment_open(tro_handle* env) {
    return GuardedCall("tro_environment_open", [&] {
        if (env == nullptr) return TRO_ERR_BAD_VALUE;
        // Repeated calls are harmless: OpenSSL does this initialisation once per process, so a
        // second environment costs nothing here.
        if (OPENSSL_init_ssl(0, nullptr) != 1) return TRO_ERR_INTERNAL;
        void* handle = Handles().Add(std::make_shared<Environment>());
        // The caller's variable is written on success alone, so after a failure it still holds its
        // former value.
        if (handle == nullptr) return TRO_ERR_NO_MEMORY;
        *env = handle;
        return TRO_OK;
    });
}

// Takes the address of the handle so that it can clear the caller's variable. Sockets opened
// earlier keep their own share of the context and go on working.
__attribute__((visibility("default"))) int tro_environment_close(tro_handle* env) {
    return GuardedCall("tro_environment_close", [&] {
        if (env == nullptr) return TRO_ERR_BAD_VALUE;
        if (!Handles().RemoveEnvironment(*env)) return TRO_ERR_HANDLE;
        *env = nullptr;
        return TRO_OK;
    });
}

// The work is done by Environment::Init; an unknown handle is turned away before it.
__attribute__((visibility("default"))) int tro_environment_init(tro_handle env) {
    return GuardedCall("tro_environment_init", [&] {
        auto environment = Handles().FindEnvironment(env);
        return environment ? environment->Init() : TRO_ERR_HANDLE;
    });
}

__attribute__((visibility("default"))) int tro_secure_soc_open(tro_handle env, tro_handle* soc) {
    return GuardedCall("tro_secure_soc_open", [&] {
        if (soc == nullptr) return TRO_ERR_BAD_VALUE;
        auto environment = Handles().FindEnvironment(env);
        // An environment that has no context yet, because it was not initialised, ends in the same
        // TRO_ERR_HANDLE as an unknown handle.
        std::shared_ptr<Context> context = environment ? environment->context() : nullptr;
        if (!context) return TRO_ERR_HANDLE;
        // The context is moved into the new socket, which then shares its ownership with the
        // environment. No descriptor is involved yet; it is set as an attribute before
        // tro_secure_soc_init.
        void* handle = Handles().Add(std::make_shared<SecureSocket>(std::move(context)));
        if (handle == nullptr) return TRO_ERR_NO_MEMORY;
        *soc = handle;
        return TRO_OK;
    });
}

// Runs the handshake on the calling thread and returns when it has finished, failed or passed its
// deadline.
__attribute__((visibility("default"))) int tro_secure_soc_init(tro_handle soc) {
    return GuardedCall("tro_secure_soc_init", [&] {
        auto socket = Handles().FindSocket(soc);
        return socket ? socket->Init() : TRO_ERR_HANDLE;
    });
}

__attribute__((visibility("default"))) int tro_secure_soc_close(tro_handle* soc) {
    return GuardedCall("tro_secure_soc_close", [&] {
        if (soc == nullptr) return TRO_ERR_BAD_VALUE;
        // The handle leaves the table before the socket is closed, so new calls cannot find it
        // while the choice between Abort and Finish is made.
        auto socket = Handles().RemoveSocket(*soc);
        if (!socket) return TRO_ERR_HANDLE;
        *soc = nullptr;
        // A call still inside frees the socket when it returns.
        if (socket->busy.load() > 0)
            socket->Abort();
        else
            socket->Finish();
        return TRO_OK;
    });
}

// Looks the socket up and leaves the remaining argument checks to SecureSocket::Read.
__attribute__((visibility("default"))) int tro_secure_soc_read(tro_handle soc, void* buffer, int size, int* count) {
    return GuardedCall("tro_secure_soc_read", [&] {
        // The count is cleared before the lookup, so a caller that ignores the status sees no
        // stale number even when the handle is unknown. A null count is left for Read to refuse.
        if (count != nullptr) *count = 0;
        auto socket = Handles().FindSocket(soc);
        return socket ? socket->Read(buffer, size, count) : TRO_ERR_HANDLE;
    });
}

// Follows the same pattern as reading: the count is zero unless SecureSocket::Write has sent data.
__attribute__((visibility("default"))) int tro_secure_soc_write(tro_handle soc, const void* data, int length,
                                                                 int* count) {
    return GuardedCall("tro_secure_soc_write", [&] {
        if (count != nullptr) *count = 0;
        auto socket = Handles().FindSocket(soc);
        return socket ? socket->Write(data, length, count) : TRO_ERR_HANDLE;
    });
}

// The same id may be known to one kind of handle and not to the other; the object behind the
// handle decides. For a socket, a length of zero means NUL-terminated text.
__attribute__((visibility("default"))) int tro_attribute_set_buffer(tro_handle handle, int id, const char* data,
                                                                     int length) {
    return GuardedCall("tro_attribute_set_buffer", [&] {
        return OnHandle(
            handle, [&](Environment& environment) { return environment.SetBuffer(id, data, length); },
            [&](SocketCall& socket) { return socket->SetBuffer(id, data, length); });
    });
}

// For a socket the text belongs to the socket and lasts until the next successful call of this
// function on it.
__attribute__((visibility("default"))) int tro_attribute_get_buffer(tro_handle handle, int id, const char** data,
                                                                     int* length) {
    return GuardedCall("tro_attribute_get_buffer", [&] {
        return OnHandle(
            handle, [&](Environment& environment) { return environment.GetBuffer(id, data, length); },
            [&](SocketCall& socket) { return socket->GetBuffer(id, data, length); });
    });
}

// On a socket this sets the descriptor and the handshake deadline, the first of which
// tro_secure_soc_init cannot do without.
__attribute__((visibility("default"))) int tro_attribute_set_numeric_value(tro_handle handle, int id, int value) {
    return GuardedCall("tro_attribute_set_numeric_value", [&] {
        return OnHandle(
            handle, [&](Environment& environment) { return environment.SetNumber(id, value); },
            [&](SocketCall& socket) { return socket->SetNumber(id, value); });
    });
}

// For a socket, the cipher code and TLS version need a completed handshake, while the verify
// result can also be read after a failed one.
__attribute__((visibility("default"))) int tro_attribute_get_numeric_value(tro_handle handle, int id, int* value) {
    return GuardedCall("tro_attribute_get_numeric_value", [&] {
        return OnHandle(
            handle, [&](Environment& environment) { return environment.GetNumber(id, value); },
            [&](SocketCall& socket) { return socket->GetNumber(id, value); });
    });
}

// A role set on a socket takes precedence over the environment's default.
__attribute__((visibility("default"))) int tro_attribute_set_enum(tro_handle handle, int id, int value) {
    return GuardedCall("tro_attribute_set_enum", [&] {
        return OnHandle(
            handle, [&](Environment& environment) { return environment.SetEnum(id, value); },
            [&](SocketCall& socket) { return socket->SetEnum(id, value); });
    });
}

// For a socket, the session state tells whether the handshake resumed an earlier session; the role
// can be read before the handshake as well.
__attribute__((visibility("default"))) int tro_attribute_get_enum(tro_handle handle, int id, int* value) {
    return GuardedCall("tro_attribute_get_enum", [&] {
        return OnHandle(
            handle, [&](Environment& environment) { return environment.GetEnum(id, value); },
            [&](SocketCall& socket) { return socket->GetEnum(id, value); });
    });
}

// Hooks belong to the environment. A socket receives them when it is constructed, which is why it
// refuses this call whatever the id.
__attribute__((visibility("default"))) int tro_attribute_set_callback(tro_handle handle, int id,
                                                                       const tro_io_hooks* hooks) {
    return GuardedCall("tro_attribute_set_callback", [&] {
        return OnHandle(
            handle, [&](Environment& environment) { return environment.SetHooks(id, hooks); },
            [&](SocketCall&) { return TRO_ERR_UNKNOWN_ID; });
    });
}

__attribute__((visibility("default"))) int tro_attribute_get_cert_info(tro_handle handle, int which,
                                                                        const tro_cert_element** list, int* count) {
    return GuardedCall("tro_attribute_get_cert_info", [&] {
        return OnHandle(
            handle,
            [&](Environment& environment) {
                if (list == nullptr || count == nullptr) return TRO_ERR_BAD_VALUE;
                *list = nullptr;
                *count = 0;
                // An environment has no partner, so asking for one is a valid question without an
                // answer, while other values are unknown ids.
                if (which != TRO_CERT_INFO_LOCAL) return which == TRO_CERT_INFO_PARTNER ? TRO_ERR_NO_PARTNER_CERT
                                                                                       : TRO_ERR_UNKNOWN_ID;
                auto context = environment.context();
                if (!context) return TRO_ERR_HANDLE;
                // An environment without an own certificate reports the same status as a missing
                // partner certificate, just as SecureSocket::GetCertInfo does for its local side.
                if (!context->local_info) return TRO_ERR_NO_PARTNER_CERT;
                *list = context->local_info->data();
                *count = context->local_info->size();
                return TRO_OK;
            },
            [&](SocketCall& socket) { return socket->GetCertInfo(which, list, count); });
    });
}

}  // extern "C"
