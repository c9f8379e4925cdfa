#pragma once
// One secure connection over a caller's descriptor.

#include <atomic>
#include <memory>
#include <string>

#include "cert_info.h"
#include "context.h"
#include "transport_bio.h"

namespace trokit {

class SecureSocket {
public:
    explicit SecureSocket(std::shared_ptr<Context> context);
    ~SecureSocket();
    SecureSocket(const SecureSocket&) = delete;
    SecureSocket& operator=(const SecureSocket&) = delete;

    int SetBuffer(int id, const char* data, int length);
    int GetBuffer(int id, const char** data, int* length);
    int SetNumber(int id, int value);
    int GetNumber(int id, int* value);
    int SetEnum(int id, int value);
    int GetEnum(int id, int* value);
    int GetCertInfo(int which, const tro_cert_element** list, int* count);

    int Init();  // the handshake
    int Read(void* buffer, int size, int* count);
    int Write(const void* data, int length, int* count);

    // Close from the owning thread: close_notify after a clean handshake.
    void Finish();
    // Close while another thread is in a call: wake it by shutting the descriptor down.
    void Abort();

    std::atomic<int> busy{0};  // calls in progress, counted by the handle table

private:
    int HandshakeFailure();
    int UseLabelledKey(SSL* ssl);
    int PrepareClient(SSL* ssl);
    int PrepareServer(SSL* ssl, int role);

    std::shared_ptr<Context> context_;
    Transport transport_;
    int role_ = 0;
    int kind_used_ = 0;
    std::string label_;
    std::string peer_host_;
    std::string peer_key_;  // session-cache key of the client role
    std::string qos_;
    std::string text_;      // the last text handed out by GetBuffer
    int deadline_ms_ = -1;  // -1: the environment's
    SslPtr ssl_;
    bool started_ = false;
    bool established_ = false;
    bool fatal_ = false;
    std::atomic<bool> aborted_{false};
    std::unique_ptr<CertInfo> local_info_, partner_info_;
    CrlLookup crl_outcome_ = CrlLookup::Unreachable;  // of the partner's issuer, while verifying
};

}  // namespace trokit
