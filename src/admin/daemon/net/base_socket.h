#pragma once
// BaseSocket: the daemon's IPv4 TCP socket. A listening socket keeps a registry
// of the connections it accepted, so that its Close can wake the threads that
// serve them (shutdown(2); the descriptors stay theirs). Every connection that
// carries data does so through a session of the seam in ssl_support.h. Nothing
// here logs or throws; failures come back as results.
#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/text/sstring.h"

struct ConnectionRegistry;
class IoDeadlines;

class BaseSocket {
public:
    BaseSocket();
    ~BaseSocket();
    BaseSocket(const BaseSocket&) = delete;
    BaseSocket& operator=(const BaseSocket&) = delete;

    // Binds the first address of host (empty: the machine's host name) and listens;
    // a backlog of all ones stands for 128. Refused on an open socket.
    [[nodiscard]] bool CreateStreamServer(unsigned long port, unsigned long backlog, sstring host);
    // Connects; begins a session only while the daemon runs, and counts as failed
    // otherwise (the shutdown's wake-up connection). Refused on an open socket.
    [[nodiscard]] bool CreateStreamClient(sstring host, unsigned long port);
    // Blocks until a connection arrives and returns it, registered and without a
    // session yet; none on failure or when the daemon no longer runs.
    BaseSocket* WaitForRequest();
    // Begins the session of an accepted connection; on failure the connection is closed.
    [[nodiscard]] bool BeginSession();
    // From now on the handshake, reads and writes fail once this point has passed:
    // a call still waiting then is ended by the watch, which shuts the connection down.
    void SetDeadline(IoDeadlines& watch, std::chrono::steady_clock::time_point deadline);
    // Ends the session and closes. A listening socket also wakes every connection
    // it still has registered (their reads and writes fail from then on).
    void Close();

    // Writes all bytes through the session.
    [[nodiscard]] bool SendData(const unsigned char* data, unsigned long length);
    // One read of at most size bytes; count 0 means the peer has ended. On a closed
    // or listening socket or with bad arguments: false, count -1.
    [[nodiscard]] bool RecvData(unsigned char* buffer, unsigned long size, int* count);
    // Says that no more data will be written (the peer reads end of file).
    void ShutdownWrites();

    bool IsValid() const { return open_; }
    bool IsListening() const { return listening_; }
    int Descriptor() const { return descriptor_; }
    sstring GetSocketPeer() const;
    sstring GetHostIP() const;
    unsigned long GetLastError() const { return 0; }
    unsigned long GetPort() const { return port_; }

    // The machine's host name, "localhost" when it cannot be read.
    static sstring GetHostName();
    static unsigned long GetNumIPAddrs(sstring name);
    // The address with that index as its four bytes in network order; 0 past the list.
    static std::uint32_t GetIPAddrAsNum(sstring name, unsigned long index);
    // Whether the two (names or dotted addresses) share an IPv4 address.
    static bool AreIPAddrsEqual(sstring first, sstring second);

private:
    BaseSocket(std::shared_ptr<ConnectionRegistry> registry, int descriptor, const void* peer);
    void CloseDescriptor();
    class DeadlineHold;

    bool open_ = false;
    bool listening_ = false;
    bool accepted_ = false;
    int descriptor_ = -1;
    unsigned long session_ = 0;
    unsigned long port_ = 0;
    std::string host_;
    IoDeadlines* deadline_watch_ = nullptr;
    std::chrono::steady_clock::time_point deadline_{};
    // Listening socket: its registry; accepted connection: its listener's.
    std::shared_ptr<ConnectionRegistry> registry_;
};

// A dotted address as is, else the first IPv4 address the name resolves to
// (network order); none when it does not resolve.
std::optional<std::uint32_t> getValidAddress(sstring name);
// Every IPv4 address of a name or dotted address (network order), in resolver order.
std::vector<std::uint32_t> ResolveIPv4Addresses(const std::string& name);

// Re-entrant lookups into the caller's record and buffer; the record or none.
hostent* net_gethostbyname(const char* name, hostent* result, char* buffer, int size);
hostent* net_gethostbyaddr(const char* address, unsigned int length, int family, hostent* result, char* buffer,
                           int size);
