/*
 * Turns Packet records into DPI bytes and back: encode_packet fills a Writer, decode_packet walks
 * a Reader over one complete packet. Both handle the header themselves, then hand the body to
 * write_data or read_data, which branch on the packet type. The two branches of a type must keep
 * the same fields in the same order, because nothing in the bytes names a field. Version and
 * release choose the layout, so they are checked before anything that follows them. Failures
 * travel up as false or as a Write value, and encode_packet then drops the half-filled Writer.
 */
#include "snmp/dpisa/dpi_codec.h"

#include <string_view>

namespace snmp::dpi {
namespace {

// Every append is refused once the total would reach kMaxPacketSize, so the longest packet is 4095
// bytes. A refused call may leave part of its data behind (be32 can have added its high half);
// encode_packet takes the buffer only after all writes succeeded.
class Writer {
public:
    bool byte(std::uint8_t value) {
        if (bytes_.size() + 1 >= kMaxPacketSize) return false;
        bytes_.push_back(value);
        return true;
    }
    bool be16(std::uint16_t value) { return byte(value >> 8) && byte(value & 0xff); }
    bool be32(std::uint32_t value) { return be16(value >> 16) && be16(value & 0xffff); }
    bool raw(std::span<const std::uint8_t> data) {
        if (bytes_.size() + data.size() >= kMaxPacketSize) return false;
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return true;
    }
    bool text(std::string_view value) {  // with its terminating zero byte
        // A zero inside the text would end it early for Reader::text, and the remainder would be
        // taken for the next field.
        if (value.find('\0') != std::string_view::npos) return false;
        return raw({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}) && byte(0);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    // The first two bytes are reserved for the length, which encode_packet fills in last; having
    // them here from the start makes the size checks count them.
    std::vector<std::uint8_t> bytes_ = {0, 0};
};

// Status of a data writer: invalid record, or the packet grew too big.
enum class Write { Ok, Invalid, TooBig };

// Length rules for values about to be written. An NSAP address may have 1 byte or 4 to 21, so 2
// and 3 are refused. read_binding checks only the integer types and Counter64, so a binding that
// was decoded can still be refused here.
bool value_length_allowed(std::uint8_t type, std::size_t length) {
    switch (type) {
    case kNull: case kNoSuchObject: case kNoSuchInstance: case kEndOfMibView: return length <= 4;
    case kIpAddress: return length == 4;
    case kNsapAddress: return length == 1 || (length >= 4 && length <= 21);
    case kCounter64: return length == 8;
    case kOctetString: case kDisplayString: case kBitString: case kOpaque: return true;
    case kObjectIdentifier: return length > 0;
    case kInteger32: case kUnsigned32: case kCounter32: case kGauge32: case kTimeTicks: case kUInteger32:
        return length == 4;
    default: return false;  // not a value type of DPI 2.0
    }
}

bool ends_with_dot(const std::string& text) { return !text.empty() && text.back() == '.'; }

// Version 1 carries one joined text, version 2 two separate ones. Group "1.3.6." with instance
// "1.0" goes out as "1.3.6.1.0" in version 1 and as "1.3.6." and "1.0" in version 2, where an
// empty instance still takes its zero byte.
Write write_names(Writer& out, const Packet& packet, const VarBind& binding) {
    if (packet.version == 1) return out.text(binding.object()) ? Write::Ok : Write::TooBig;
    if (!out.text(binding.group)) return Write::TooBig;
    return out.text(binding.instance) ? Write::Ok : Write::TooBig;
}

Write write_binding(Writer& out, const Packet& packet, const VarBind& binding) {
    if (!ends_with_dot(binding.group)) return Write::Invalid;
    if (!value_length_allowed(binding.type, binding.value.size())) return Write::Invalid;
    if (const Write names = write_names(out, packet, binding); names != Write::Ok) return names;
    std::uint8_t type = binding.type;
    if (packet.version == 1 && type == kIpAddress) type = kVersion1IpAddress;
    // The cast can shorten the length of a value above 65535 bytes, but no such packet gets out,
    // because raw then refuses the value itself.
    if (!out.byte(type) || !out.be16(static_cast<std::uint16_t>(binding.value.size())) || !out.raw(binding.value))
        return Write::TooBig;
    return Write::Ok;
}

Write write_bindings(Writer& out, const Packet& packet, std::size_t& written) {
    for (const VarBind& binding : packet.bindings) {
        if (const Write result = write_binding(out, packet, binding); result != Write::Ok) return result;
        // Counted only once a binding is completely written, so after a failure the count is also
        // the index of the binding that did not go through.
        ++written;
    }
    return Write::Ok;
}

// Writes the part after the header. GET and GETNEXT carry names without type or value; an empty
// list is Invalid for the types whose reader also demands at least one entry, while TRAP and
// RESPONSE may go without bindings.
Write write_data(Writer& out, const Packet& packet, std::size_t& written) {
    switch (packet.type) {
    case kGet:
    case kGetNext:
        if (packet.bindings.empty()) return Write::Invalid;
        for (const VarBind& binding : packet.bindings) {
            if (!ends_with_dot(binding.group)) return Write::Invalid;
            if (const Write names = write_names(out, packet, binding); names != Write::Ok) return names;
            ++written;
        }
        return Write::Ok;
    case kSet:
    case kCommit:
    case kUndo:
        if (packet.bindings.empty()) return Write::Invalid;
        return write_bindings(out, packet, written);
    case kTrap: {
        // Only version 1 release 0 has one-byte trap numbers; version 1 release 1 already uses
        // four bytes, as version 2 does. read_data makes the same choice.
        const bool one_byte_numbers = packet.version == 1 && packet.release == 0;
        const bool numbers_written =
            one_byte_numbers ? out.byte(static_cast<std::uint8_t>(packet.generic_trap)) &&
                                   out.byte(static_cast<std::uint8_t>(packet.specific_trap))
                             : out.be32(static_cast<std::uint32_t>(packet.generic_trap)) &&
                                   out.be32(static_cast<std::uint32_t>(packet.specific_trap));
        // A missing enterprise is sent as an empty text, a single zero byte, which read_data turns
        // back into a missing one.
        if (!numbers_written || !out.text(packet.enterprise.value_or(""))) return Write::TooBig;
        return write_bindings(out, packet, written);
    }
    case kResponse:
        if (!out.byte(packet.error_code)) return Write::TooBig;
        if (packet.version != 1 && !out.be32(static_cast<std::uint32_t>(packet.error_index))) return Write::TooBig;
        return write_bindings(out, packet, written);
    case kRegister:
        if (packet.registrations.empty()) return Write::Invalid;
        for (const Registration& registration : packet.registrations) {
            if (!ends_with_dot(registration.group)) return Write::Invalid;
            // In version 1 an entry is just the group text, so priority, timeout and both
            // selections are not sent.
            if (packet.version != 1 &&
                !(out.be32(static_cast<std::uint32_t>(registration.priority)) && out.be16(registration.timeout) &&
                  out.byte(registration.bulk_selection) && out.byte(registration.view_selection)))
                return Write::TooBig;
            if (!out.text(registration.group)) return Write::TooBig;
        }
        return Write::Ok;
    case kUnregister:
        if (packet.unregistrations.empty()) return Write::Invalid;
        for (const Unregistration& unregistration : packet.unregistrations) {
            if (!out.byte(unregistration.reason) || !out.text(unregistration.group)) return Write::TooBig;
        }
        return Write::Ok;
    case kOpen: {
        const OpenData& open = packet.open;
        // The length field has 16 bits. Shorter passwords that still overfill the packet are
        // caught by raw and reported as TooBig.
        if (open.password.size() > 0xffff) return Write::Invalid;
        if (!(out.be16(open.timeout) && out.be16(open.max_bindings) && out.byte(open.character_set) &&
              out.text(open.identity) && out.text(open.description) &&
              out.be16(static_cast<std::uint16_t>(open.password.size())) && out.raw(open.password)))
            return Write::TooBig;
        return Write::Ok;
    }
    case kClose: return out.byte(packet.close_reason) ? Write::Ok : Write::TooBig;
    case kAreYouThere: return Write::Ok;
    default: return Write::Invalid;
    }
}

// Accepts exactly the headers 2.1.0, 2.1.1 and 2.2.0, for writing and reading alike.
bool header_version_valid(std::uint8_t major, std::uint8_t version, std::uint8_t release) {
    if (major != 2) return false;
    if (version == 1) return release <= 1;
    return version == 2 && release == 0;
}

// Cursor over the body of one packet; every read checks the room left.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}
    [[nodiscard]] std::size_t left() const { return body_.size() - position_; }
    bool byte(std::uint8_t& value) {
        if (left() < 1) return false;
        value = body_[position_++];
        return true;
    }
    bool be16(std::uint16_t& value) {
        if (left() < 2) return false;
        value = static_cast<std::uint16_t>((body_[position_] << 8) | body_[position_ + 1]);
        position_ += 2;
        return true;
    }
    bool be32(std::uint32_t& value) {
        std::uint16_t high = 0, low = 0;
        // All four bytes are checked up front, so neither half can fail below and a short body
        // leaves the position where it was.
        if (left() < 4) return false;
        (void)be16(high);
        (void)be16(low);
        value = (static_cast<std::uint32_t>(high) << 16) | low;
        return true;
    }
    bool raw(std::size_t count, std::vector<std::uint8_t>& out) {
        // Comparing with the room left, before anything is added to position_, keeps both
        // iterators inside the body.
        if (left() < count) return false;
        out.assign(body_.begin() + static_cast<std::ptrdiff_t>(position_),
                   body_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
        position_ += count;
        return true;
    }
    bool text(std::string& out) {  // zero-terminated, inside the packet
        for (std::size_t end = position_; end < body_.size(); ++end) {
            if (body_[end] != 0) continue;
            out.assign(reinterpret_cast<const char*>(body_.data()) + position_, end - position_);
            // Continues after the zero byte. When no zero is found, neither out nor the position
            // changes.
            position_ = end + 1;
            return true;
        }
        return false;
    }

private:
    std::span<const std::uint8_t> body_;
    std::size_t position_ = 0;
};

bool read_names(Reader& in, const Packet& packet, VarBind& binding) {
    if (packet.version == 1) {
        std::string object;
        if (!in.text(object)) return false;
        // Version 1 writes one object text; keep it as a group so that it
        // serialises again the same way.
        binding.group = object + ".";
        binding.instance.clear();
        return true;
    }
    return in.text(binding.group) && in.text(binding.instance);
}

bool read_binding(Reader& in, const Packet& packet, VarBind& binding) {
    if (!read_names(in, packet, binding)) return false;
    std::uint16_t length = 0;
    if (in.left() < 3 || !in.byte(binding.type) || !in.be16(length)) return false;
    // Must come before the integer check: 133 is also kUnsigned32 and would count as an integer
    // type. In version 1 packets 133 is therefore read as IpAddress every time.
    if (packet.version == 1 && binding.type == kVersion1IpAddress) binding.type = kIpAddress;
    if (is_integer_type(binding.type) && length != 4) return false;
    if (binding.type == kCounter64 && length != 8) return false;
    return in.raw(length, binding.value);
}

bool read_bindings(Reader& in, Packet& packet) {
    // Nothing in the packet tells how many bindings follow; they run to the end of the body. A few
    // stray bytes at the end are thus read as another binding and fail the packet. Each round
    // consumes at least one byte, so the loop ends.
    while (in.left() > 0) {
        VarBind binding;
        if (!read_binding(in, packet, binding)) return false;
        packet.bindings.push_back(std::move(binding));
    }
    return true;
}

bool read_data(Reader& in, Packet& packet) {
    switch (packet.type) {
    case kGet:
    case kGetNext:
        while (in.left() > 0) {
            VarBind binding;
            if (!read_names(in, packet, binding)) return false;
            packet.bindings.push_back(std::move(binding));
        }
        return !packet.bindings.empty();
    case kSet:
    case kCommit:
    case kUndo: return read_bindings(in, packet) && !packet.bindings.empty();
    case kTrap: {
        std::uint32_t generic = 0, specific = 0;
        // The bytes are widened without sign, so a one-byte 255 becomes 255, while four bytes of
        // 0xff become -1 through the cast further down.
        if (packet.version == 1 && packet.release == 0) {
            std::uint8_t generic_byte = 0, specific_byte = 0;
            if (!in.byte(generic_byte) || !in.byte(specific_byte)) return false;
            generic = generic_byte;
            specific = specific_byte;
        } else if (!in.be32(generic) || !in.be32(specific)) {
            return false;
        }
        packet.generic_trap = static_cast<std::int32_t>(generic);
        packet.specific_trap = static_cast<std::int32_t>(specific);
        std::string enterprise;
        if (!in.text(enterprise)) return false;
        if (!enterprise.empty()) packet.enterprise = enterprise;
        return read_bindings(in, packet);
    }
    case kResponse: {
        std::uint32_t index = 0;
        if (!in.byte(packet.error_code)) return false;
        if (packet.version != 1 && !in.be32(index)) return false;
        // Version 1 has no index in the packet, which leaves it at 0.
        packet.error_index = static_cast<std::int32_t>(index);
        return read_bindings(in, packet);
    }
    case kRegister:
        while (in.left() > 0) {
            Registration registration;
            std::uint32_t priority = 0;
            if (packet.version != 1 &&
                !(in.be32(priority) && in.be16(registration.timeout) && in.byte(registration.bulk_selection) &&
                  in.byte(registration.view_selection)))
                return false;
            // For version 1 this stores 0, replacing the -1 that a new Registration starts with.
            registration.priority = static_cast<std::int32_t>(priority);
            if (!in.text(registration.group)) return false;
            packet.registrations.push_back(std::move(registration));
        }
        return !packet.registrations.empty();
    case kUnregister:
        while (in.left() > 0) {
            Unregistration unregistration;
            if (!in.byte(unregistration.reason) || !in.text(unregistration.group)) return false;
            packet.unregistrations.push_back(std::move(unregistration));
        }
        return !packet.unregistrations.empty();
    case kOpen: {
        OpenData& open = packet.open;
        std::uint16_t password_length = 0;
        // The order of the && operands is the order of the fields, and password_length must be
        // read before raw uses it. Bytes left after the password are not looked at.
        return in.be16(open.timeout) && in.be16(open.max_bindings) && in.byte(open.character_set) &&
               in.text(open.identity) && in.text(open.description) && in.be16(password_length) &&
               in.raw(password_length, open.password);
    }
    case kClose: return in.byte(packet.close_reason);
    case kAreYouThere: return true;
    default: return false;
    }
}

// Numbers 1 to 15 without 12, 13 and 14. A type let through here needs a case in both write_data
// and read_data.
bool type_parses(std::uint8_t type) {
    return type >= 1 && type <= 15 && type != kGetBulk && type != kTrapV2 && type != kInform;
}

}  // namespace

// Builds the header, then the body, then the length. An early return leaves bytes empty, and the
// status stays Invalid unless another one was set; bindings_written is filled in even when the
// body fails.
Encoded encode_packet(const Packet& packet) {
    Encoded result;
    if (!header_version_valid(packet.protocol_major, packet.version, packet.release)) return result;
    Writer out;
    bool header_written = out.byte(packet.protocol_major) && out.byte(packet.version) && out.byte(packet.release);
    // Version 1 headers have no packet id, so the type is the fourth byte after the length there
    // and the sixth in version 2.
    if (packet.version == 2) header_written = header_written && out.be16(packet.packet_id);
    header_written = header_written && out.byte(packet.type);
    if (header_written && has_community(packet)) {
        if (packet.community.size() > 0xffff) return result;
        header_written = out.be16(static_cast<std::uint16_t>(packet.community.size())) && out.raw(packet.community);
    }
    if (!header_written) {
        result.status = EncodeStatus::TooBig;
        return result;
    }
    if (!type_parses(packet.type)) {
        result.status = EncodeStatus::NoWriter;
        return result;
    }
    const Write data = write_data(out, packet, result.bindings_written);
    if (data != Write::Ok) {
        result.status = data == Write::TooBig ? EncodeStatus::TooBig : EncodeStatus::Invalid;
        return result;
    }
    std::vector<std::uint8_t>& bytes = out.bytes();
    // The length leaves out its own two bytes: a buffer of 300 bytes gives 298, stored as 0x01
    // 0x2a. With at most 4095 bytes in the buffer it fits 16 bits.
    const std::size_t length = bytes.size() - 2;
    bytes[0] = static_cast<std::uint8_t>(length >> 8);
    bytes[1] = static_cast<std::uint8_t>(length & 0xff);
    result.status = EncodeStatus::Ok;
    result.bytes = std::move(bytes);
    return result;
}

// Until the whole packet has arrived the status stays NeedMore, and the caller can retry with more
// bytes. On Malformed the packet may hold the fields read so far, so status has to be looked at
// first.
Decoded decode_packet(std::span<const std::uint8_t> bytes) {
    Decoded result;
    if (bytes.size() < 2) return result;
    const std::size_t length = (static_cast<std::size_t>(bytes[0]) << 8) | bytes[1];
    if (bytes.size() < 2 + length) return result;
    // From here on the packet is complete, so any failed read means bad content, and each early
    // return reports it as such.
    result.status = DecodeStatus::Malformed;
    // The reader sees this packet alone, so a text lacking its zero byte cannot run on into the
    // next packet of the stream.
    Reader in(bytes.subspan(2, length));
    Packet& packet = result.packet;
    if (!in.byte(packet.protocol_major) || !in.byte(packet.version) || !in.byte(packet.release)) return result;
    if (!header_version_valid(packet.protocol_major, packet.version, packet.release)) return result;
    if (packet.version == 2 && !in.be16(packet.packet_id)) return result;
    if (!in.byte(packet.type) || !type_parses(packet.type)) return result;
    // has_community looks at version and type, so both must have been read by now.
    if (has_community(packet)) {
        std::uint16_t community_length = 0;
        if (!in.be16(community_length) || !in.raw(community_length, packet.community)) return result;
    }
    if (!read_data(in, packet)) return result;
    result.status = DecodeStatus::Complete;
    result.consumed = 2 + length;
    return result;
}

}  // namespace snmp::dpi
