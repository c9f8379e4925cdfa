#pragma once
// One request to drunamd: a TCP connection to the daemon's address, a TLS
// session whose certificate must chain to the installation's CA, the request's
// bytes, and everything the daemon sends until it closes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline constexpr int kDaemonPort = 56033;

enum class ExchangeOutcome {
    Answered,     // the daemon closed after its answer
    Unreachable,  // nothing listens, or the connection broke before the handshake
    Untrusted,    // the certificate does not chain to the CA, or the handshake failed
    Broken,       // the connection failed after the handshake
};

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::Unreachable;
    std::string reason;
    std::vector<std::uint8_t> bytes;
};

class DaemonConnector {
public:
    // The CA file is read once; an empty reason means the connector is ready.
    DaemonConnector(std::string address, int port, const std::string& ca_file);
    ~DaemonConnector();
    DaemonConnector(const DaemonConnector&) = delete;
    DaemonConnector& operator=(const DaemonConnector&) = delete;

    const std::string& problem() const { return problem_; }
    ExchangeResult Exchange(std::span<const std::uint8_t> request, std::chrono::milliseconds limit) const;

private:
    struct Context;
    std::string address_;
    int port_;
    std::string problem_;
    std::unique_ptr<Context> context_;
};

// The first IPv4 address of this host's name, where the daemon listens.
std::string HostNameAddress();
