// DPI sub-agent connections: length-prefixed packets, and what a sub-agent
// sends on its own (OPEN, CLOSE, ARE_YOU_THERE, REGISTER, TRAP).
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "snmp/dorrik/multiplexer.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"

namespace snmp {
namespace {

// Short stands for a failed read, or a failed wait after some bytes had come.
enum class Step { Complete, Nothing, Short };

// Reads `count` bytes, waiting up to 8 seconds before every read. Nothing when
// the last step brought no byte (end of file, or the wait ran out).
Step read_with_waits(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        // The set and the wait are built anew in each pass because select may alter both.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        timeval wait{kDpiReadWaitSeconds, 0};
        const int selected = ::select(fd + 1, &ready, nullptr, nullptr, &wait);
        if (selected < 0 && errno == EINTR) continue;
        // A wait that runs out counts as Nothing even when some bytes have arrived; a failed
        // select does so only before the first byte.
        if (selected <= 0) return have == 0 || selected == 0 ? Step::Nothing : Step::Short;
        const ssize_t got = ::read(fd, into + have, count - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0 ? Step::Nothing : Step::Short;
        have += static_cast<std::size_t>(got);
    }
    return Step::Complete;
}

}  // namespace

// Every failure unregisters fd before -1 is returned, so the caller just passes the status on. On
// success packet holds the length prefix and the body.
int Multiplexer::read_DPI_packet(int fd, std::vector<std::uint8_t>& packet, std::size_t size) {
    std::uint8_t length_bytes[2];
    const Step head = read_with_waits(fd, length_bytes, 1);
    // When the first byte fails its result stands in for the second, so the test below still picks
    // the fitting trace message.
    Step second = head == Step::Complete ? read_with_waits(fd, length_bytes + 1, 1) : head;
    if (head != Step::Complete || second != Step::Complete) {
        if (second == Step::Nothing) MUX_TRACE(console_, "EOF received (fd=%d)\n", fd);
        else MUX_TRACE(console_, "could not read DPI request length (fd=%d)\n", fd);
        unregister_fd(fd);
        return -1;
    }
    // High byte first, and the two length bytes are not counted: 00 0a announces ten more bytes, a
    // packet of twelve.
    const std::size_t length = (static_cast<std::size_t>(length_bytes[0]) << 8) | length_bytes[1];
    // size covers the prefix as well, so it must be at least 2 for this subtraction to hold.
    if (length > size - 2) {
        MUX_TRACE(console_, "DPI packet too large, skipping\n");
        std::vector<std::uint8_t> discard(size);
        // Reads the oversized body away in pieces no larger than the buffer. With a size of 4096,
        // a length of 10000 takes pieces of 4096, 4096 and 1808.
        for (std::size_t left = length; left > 0;) {
            const std::size_t piece = left < size ? left : size;
            if (read_with_waits(fd, discard.data(), piece) != Step::Complete) {
                MUX_TRACE(console_, "could not read DPI request body\n");
                break;
            }
            left -= piece;
        }
        unregister_fd(fd);
        return -1;
    }
    packet.assign(length + 2, 0);
    packet[0] = length_bytes[0];
    packet[1] = length_bytes[1];
    // A length of 0 completes at once without waiting, which leaves a packet of just the prefix.
    if (read_with_waits(fd, packet.data() + 2, length) != Step::Complete) {
        MUX_TRACE(console_, "could not read DPI request body\n");
        unregister_fd(fd);
        return -1;
    }
    console_.dump(packet, "Incoming DPI packet");
    return 0;
}

int Multiplexer::DPIsend(int fd, const std::optional<std::vector<std::uint8_t>>& packet) {
    // The prefix decides how much is sent, not the size of the vector: 00 0a asks for twelve
    // bytes. A vector with fewer is refused below, and extra bytes at its end are not sent.
    const std::size_t wanted = packet && packet->size() >= 2 ? 2 + (((*packet)[0] << 8) | (*packet)[1]) : 0;
    if (packet) console_.dump(*packet, "Outgoing DPI packet");
    if (!packet || wanted > packet->size()) return -1;
    // Without MSG_NOSIGNAL, writing to a connection the sub-agent has closed would raise SIGPIPE,
    // which ends the process by default; this way it comes back as an error.
    const ssize_t written = ::send(fd, packet->data(), wanted, MSG_NOSIGNAL);
    if (written < 0) {
        console_.system_error("DPIwrite::write");
        return static_cast<int>(written);
    }
    // The rest of a partly written packet is not sent later, so the sub-agent's stream would be
    // out of step; the caller gives the connection up.
    if (static_cast<std::size_t>(written) != wanted) {
        MUX_MESSAGE(console_, "Only %d of %d written on fd %d\n", static_cast<int>(written), static_cast<int>(wanted), fd);
        return -1;
    }
    return 0;
}

// Returns 0 while the connection stays in use. Any other result means fd has already been
// unregistered on the way out.
int Multiplexer::handle_DPI_request(int fd) {
    MUX_TRACE(console_, "handle_DPI_request on fd %d\n", fd);
    std::vector<std::uint8_t> bytes;
    if (const int status = read_DPI_packet(fd, bytes, dpi::kMaxPacketSize); status != 0) return status;
    const dpi::Decoded parsed = dpi::decode_packet(bytes);
    if (parsed.status != dpi::DecodeStatus::Complete) {
        MUX_TRACE(console_, "could not parse DPI request packet\n");
        unregister_fd(fd);
        return -1;
    }
    const dpi::Packet& packet = parsed.packet;
    std::optional<std::vector<std::uint8_t>> response;
    switch (packet.type) {
    case dpi::kOpen:
    case dpi::kClose:
    case dpi::kAreYouThere: response = dpi::mkDPIresp(packet, dpi::kNoError, 0, {}); break;
    case dpi::kRegister: {
        const int status = register_object(packet.registrations.front().group, fd, packet);
        // The sub-agent's answer has to wait for the agent's own, so nothing is sent now and the
        // connection stays open.
        if (status == kReplyWhenAnswered) return 0;
        // All other failures look the same to the sub-agent, as the particular status is not
        // passed on.
        response = dpi::mkDPIresp(packet, status == 0 ? dpi::kNoError : dpi::kOtherError, 0, {});
        break;
    }
    case dpi::kTrap:
        // Traps are handed on without a response, so the sub-agent learns nothing about their
        // fate.
        process_dpi_trapv1(packet.generic_trap, packet.specific_trap, packet.enterprise, packet.bindings);
        return 0;
    default: return 0;  // GET, GETNEXT, SET, RESPONSE, UNREGISTER, COMMIT, UNDO: nothing to answer
    }
    if (!response) {
        MUX_TRACE(console_, "could not create DPI response packet\n");
        unregister_fd(fd);
        return -1;
    }
    if (DPIsend(fd, response) != 0) {
        unregister_fd(fd);
        return 5;
    }
    return 0;
}

}  // namespace snmp
