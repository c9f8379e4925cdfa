// SMUX association with the SNMP agent: open, registrations, and the requests
// the agent relays to us.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "snmp/dorrik/multiplexer.h"
#include "snmp/dorrik/peers_file.h"

namespace snmp {
namespace {

constexpr std::size_t kSmuxReadSize = 4096;

void wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void wipe(std::vector<std::uint8_t>& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

int Multiplexer::SMUXopen() { return send_open(smux_fd_); }

int Multiplexer::send_open(int fd) {
    std::ifstream file(settings_.peers_path, std::ios::binary);
    if (!file) {
        MUX_MESSAGE(console_, "Cannot open file: %s\n", settings_.peers_path.c_str());
    } else {
        MUX_TRACE(console_, "Using config file: %s\n", settings_.peers_path.c_str());
        std::ostringstream text;
        text << file.rdbuf();
        std::string contents = text.str();
        auto peer = find_peer(contents, settings_.name);
        wipe(contents);
        if (peer) {
            console_.trace(kTraceInternal3, __FILE__, __LINE__, "Using line %d: %s %s\n", peer->line_number,
                           settings_.name.c_str(), peer->identity.c_str());
            identity_ = oid_from_text(peer->identity);
            if (!identity_) identity_ = Oid{};  // present but no OID: refused below
            password_ = std::move(peer->password);
            wipe(peer->password);
        } else {
            wipe(password_);
        }
    }
    if (!identity_ || identity_->empty()) {
        MUX_MESSAGE(console_, "Cannot create identity\n");
        wipe(password_);
        return -1;
    }
    if (password_.size() > kMaxFieldLength) {
        // The OpenPDU's password field holds 255 bytes; a longer one is refused, not cut.
        MUX_MESSAGE(console_, "Password of %s in %s is longer than %d bytes, not sent\n", settings_.name.c_str(),
                    settings_.peers_path.c_str(), static_cast<int>(kMaxFieldLength));
        wipe(password_);
        return kCodecNoRoom;
    }
    SmuxMessage open;
    open.type = kSmuxOpen;
    open.version = 0;
    open.identity = *identity_;
    open.description = kVersionBanner;
    open.password = password_;
    SmuxEncoded encoded = encode_smux_message(open);
    wipe(open.password);
    wipe(password_);
    MUX_RESULT(console_, encoded.code, "smux_encode_message");
    if (encoded.code != kCodecOk) return encoded.code;
    const int status = send_to_agent(fd, encoded.bytes);
    wipe(encoded.bytes);
    return status;
}

int Multiplexer::SMUXsend(std::span<const std::uint8_t> bytes) { return send_to_agent(smux_fd_, bytes); }

int Multiplexer::send_to_agent(int fd, std::span<const std::uint8_t> bytes) {
    console_.dump(bytes, "SMUXsend");
    if (fd < 0) {
        errno = ENOTCONN;
        console_.system_error("write");
        return -1;
    }
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
        console_.system_error("write");
        return -1;
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        MUX_MESSAGE(console_, "Only %d of %d written on fd %d\n", static_cast<int>(written),
                    static_cast<int>(bytes.size()), fd);
        return -1;
    }
    return 0;
}

int Multiplexer::SMUXregister(const Oid& subtree, std::int32_t operation) {
    const SmuxEncoded encoded = encode_registration(subtree, operation);
    MUX_RESULT(console_, encoded.code, "smux_encode_message");
    if (encoded.code != kCodecOk) return encoded.code;
    return SMUXsend(encoded.bytes);
}

int Multiplexer::read_from_agent(int fd, std::vector<std::uint8_t>& buffer) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    timeval no_wait{0, 0};
    if (::select(fd + 1, &ready, nullptr, nullptr, &no_wait) != 1) {
        console_.system_error("handle_smux::select");
        return -1;
    }
    std::uint8_t bytes[kSmuxReadSize];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got < 0) {
        console_.system_error("handle_smux::read");
        return -1;
    }
    if (got == 0) {
        MUX_MESSAGE(console_, "EOF received on SMUX fd: %d\n", fd);
        return -1;
    }
    console_.dump({bytes, static_cast<std::size_t>(got)}, "Incoming SMUX packet");
    buffer.insert(buffer.end(), bytes, bytes + got);
    return 0;
}

int Multiplexer::handle_smux() {
    if (read_from_agent(smux_fd_, smux_buffer_) != 0) return -1;
    // Several PDUs may arrive in one read and one PDU over several reads.
    // What is handled leaves the buffer first: what stays is input still to come.
    int status = 0;
    while (status == 0 && !smux_buffer_.empty()) {
        SmuxDecoded decoded = decode_smux_message(smux_buffer_);
        if (decoded.status == DecodeStatus::NeedMore) break;
        if (decoded.status == DecodeStatus::Malformed) {
            MUX_RESULT(console_, decoded.code, "smux_decode_message");
            MUX_MESSAGE(console_, "Malformed SMUX packet from agent (rc=%d), closing the association\n", decoded.code);
            return decoded.code;
        }
        MUX_RESULT(console_, 0, "smux_decode_message");
        smux_buffer_.erase(smux_buffer_.begin(), smux_buffer_.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
        status = dispatch_smux(decoded.message);
        if (smux_fd_ < 0) return status == 0 ? -1 : status;
    }
    return status;
}

int Multiplexer::dispatch_smux(SmuxMessage& message) {
    switch (message.type) {
    case kSmuxClose: MUX_MESSAGE(console_, "SMUX CLOSE received\n"); return -1;
    case kSmuxRRsp: return registration_answered(message.value);
    case kSmuxSOut: MUX_TRACE(console_, "SMUX SOUT received\n"); return 0;
    case kGetRequest:
    case kGetNextRequest:
    case kSetRequest:
        note_request(message.pdu.request_id);
        if (outbox_.awaiting_answer()) {
            // The agent sent this before it read our registration, which it
            // now takes as the answer: answering as well would end the
            // association. The registration goes again, but not at once: the
            // agent may still be on the same request and ask us again.
            MUX_MESSAGE(console_, "Request %d of the agent crossed our registration, registering again\n",
                        static_cast<int>(message.pdu.request_id));
            outbox_.requeue_oldest_awaiting();
            crossed_request_id_ = message.pdu.request_id;
            last_request_ = std::chrono::steady_clock::now();
            lookup_ended_ = false;
            return 0;
        }
        return answer_request(message);
    case kSmuxOpen:
    case kSmuxRReq:
    case kGetResponse:
    case kTrapPdu: MUX_TRACE(console_, "Unexpected SMUX request\n"); return 0;
    default: MUX_TRACE(console_, "Unknown SMUX request\n"); return 0;
    }
}

void Multiplexer::note_request(std::int32_t request_id) {
    // The same id after an answer that should have ended the lookup: a bulk
    // or several-binding request, after whose answers more may follow.
    if (lookup_ended_ && last_request_id_ == request_id) continuation_seen_ = std::chrono::steady_clock::now();
    last_request_id_ = request_id;
    lookup_ended_ = false;
}

int Multiplexer::answer_request(SmuxMessage& message) {
    const bool single = message.pdu.bindings.size() == 1;
    const bool get_next = message.pdu.type == kGetNextRequest && single;
    const bool get = message.pdu.type == kGetRequest && single;
    const Oid asked = single ? message.pdu.bindings.front().name : Oid{};
    request_outstanding_ = true;
    std::vector<std::uint8_t> answer;
    const int status = relay_and_answer(message, answer);
    request_outstanding_ = false;
    const auto now = std::chrono::steady_clock::now();
    last_request_ = now;
    // What the agent does after our answer: a GetNext answered inside the
    // subtree it asked about, or a Get answered, ends its lookup for that
    // binding, though a request of several bindings goes on (seen by its id)
    // and a Get may be the first step of a Set.
    const bool answered = status == 0 && message.pdu.error_status == 0 && message.pdu.bindings.size() == 1;
    lookup_ended_ = answered && (get || (get_next && outbox_.ends_get_next(asked, message.pdu.bindings.front().name)));
    const auto oldest = outbox_.oldest_registration();
    const bool long_wait = oldest && now - *oldest >= settings_.long_wait;
    // After a crossing the agent asks again for that request, and may go on
    // past an answer that would otherwise end it.
    registration_moment_ = lookup_ended_ && (get_next || long_wait) && crossed_request_id_ != message.pdu.request_id &&
                           (!continuation_seen_ || now - *continuation_seen_ > kContinuationMemory);
    const int sent = status == 0 ? flush_towards_agent(std::move(answer)) : status;
    registration_moment_ = false;
    return sent;
}

int Multiplexer::relay_and_answer(SmuxMessage& message, std::vector<std::uint8_t>& answer) {
    SnmpPdu& pdu = message.pdu;
    pdu.error_status = 0;
    pdu.error_index = 0;
    if (pdu.type == kSetRequest) {
        (void)answer_set(pdu);
    } else {
        std::vector<VarBind> answered = pdu.bindings;
        for (std::size_t i = 0; i < answered.size(); ++i) {
            const int status = process_req(pdu.type, answered[i]);
            if (status == 0) continue;
            pdu.error_status = status;
            pdu.error_index = static_cast<std::int32_t>(i + 1);
            // the failed binding and those after it go back as they came
            std::copy(pdu.bindings.begin() + static_cast<std::ptrdiff_t>(i), pdu.bindings.end(),
                      answered.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        pdu.bindings = std::move(answered);
    }
    message.type = kGetResponse;
    pdu.type = kGetResponse;
    const SmuxEncoded encoded = encode_smux_message(message);
    MUX_RESULT(console_, encoded.code, "smux_encode_message");
    if (encoded.code != kCodecOk) return encoded.code;
    answer = encoded.bytes;
    return 0;
}

}  // namespace snmp
