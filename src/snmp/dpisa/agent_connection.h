#pragma once

#include <cstddef>
#include <cstdint>

// Sub-agent side of the DPI transport: find the DPI port through SNMP, connect,
// send and receive length-prefixed DPI packets. Up to three connections at once,
// addressed by handles 0 to 2. One thread.
namespace snmp::dpi {

enum AgentResult : int {
    kAgentOk = 0,
    kAgentSetupFailed = -1,  // also: wrong connection kind
    kAgentQueryFailed = -2,
    kAgentClosed = -4,
    kAgentIoError = -5,
    kAgentBadHandle = -6,
    kAgentTimeout = -7,
    kAgentTooLarge = -8,
    kAgentNotSupported = -9,
    kAgentNoPacket = -10,
};

// Asks the SNMP agent on `host` (UDP port from "SNMP_PORT", 161 when unset)
// for dpiPortForTCP.0 and connects to that port. A handle, or a negative result.
[[nodiscard]] int DPIconnect_to_agent_TCP(const char* host, const char* community);
[[nodiscard]] int DPIconnect_to_agent_UDP(const char* host, const char* community);
[[nodiscard]] int DPIconnect_to_agent_UNIXstream(const char* host, const char* community);
[[nodiscard]] int DPIconnect_to_agent_NMQ(const char* host, const char* community);
[[nodiscard]] int DPIconnect_to_agent_SHM(const char* host, const char* community);

[[nodiscard]] int DPIsend_packet_to_agent(int handle, const std::uint8_t* packet, std::size_t length);

// Waits up to `timeout` seconds (-1: no limit) and reads one packet; the packet
// stays valid until the next receive.
[[nodiscard]] int DPIawait_packet_from_agent(int handle, int timeout, const std::uint8_t** packet,
                                             std::size_t* length);

void DPIdisconnect_from_agent(int handle);
[[nodiscard]] int DPIget_fd_for_handle(int handle);

// The port from a query of `kind` (1 TCP, 2 UDP), or -1.
[[nodiscard]] int qDPIport(const char* host, const char* community, int kind);

}  // namespace snmp::dpi
