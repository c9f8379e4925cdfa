/*
 * Converts SMUX PDUs and whole SNMPv1 messages between structures and BER bytes. Encoding runs
 * back to front: the last field is written first and each header follows its contents, when their
 * length is known, so every encoder lists its fields in the reverse of the matching decoder. For
 * incoming SMUX bytes, the outermost element is measured first, and its contents are decoded only
 * once it is complete. The PDU, trap and binding routines serve both message kinds. Errors travel
 * as integer codes, and the first one other than 0 ends the work.
 */
#include "snmp/dorrik/smux_codec.h"

namespace snmp {
namespace {

// Returns a view, not a copy, so the string must outlive its use.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Relies on the tags being consecutive, 0xa0 to 0xa3. The range includes kGetResponse but not the
// trap, 0xa4, which has a different layout.
bool is_request_pdu(std::uint8_t tag) { return tag >= kGetRequest && tag <= kSetRequest; }

// On the wire the order is version, identity, description, password, as decode_open reads it. A
// version other than 0 is refused before anything is written.
int encode_open(BerWriter& out, const SmuxMessage& message) {
    if (message.version != 0) return kCodecBadVersion;
    if (message.description.size() > kMaxFieldLength || message.password.size() > kMaxFieldLength)
        return kCodecNoRoom;
    // The writer may already hold other data, so the length of the contents is the growth since
    // this point. The other encoders use the same pattern.
    const std::size_t before = out.size();
    if (int s = out.string(kTagOctetString, as_bytes(message.password)); s) return s;
    if (int s = out.string(kTagOctetString, as_bytes(message.description)); s) return s;
    if (int s = out.oid(kTagOid, message.identity); s) return s;
    if (int s = out.integer(kTagInteger, message.version); s) return s;
    return out.header(kSmuxOpen, out.size() - before);
}

// Operation is written first and so ends up last, behind subtree and priority.
int encode_rreq(BerWriter& out, const SmuxMessage& message) {
    const std::size_t before = out.size();
    if (int s = out.integer(kTagInteger, message.operation); s) return s;
    if (int s = out.integer(kTagInteger, message.priority); s) return s;
    if (int s = out.oid(kTagOid, message.identity); s) return s;
    return out.header(kSmuxRReq, out.size() - before);
}

// Tells two failures apart: a field that is no octet string is undecodable, one above 255 bytes
// gives kCodecNoRoom. In both cases `field` keeps its old content.
int decode_string_field(BerReader& in, std::string& field) {
    std::vector<std::uint8_t> bytes;
    if (in.octets(kTagOctetString, bytes) != kCodecOk) return kCodecUndecodable;
    if (bytes.size() > kMaxFieldLength) return kCodecNoRoom;
    field.assign(bytes.begin(), bytes.end());
    return kCodecOk;
}

int decode_open(BerReader& in, SmuxMessage& message) {
    if (in.integer(kTagInteger, message.version) != kCodecOk || message.version != 0) return kCodecUndecodable;
    if (in.oid(message.identity) != kCodecOk) return kCodecUndecodable;
    if (int s = decode_string_field(in, message.description); s) return s;
    return decode_string_field(in, message.password);
}

int decode_rreq(BerReader& in, SmuxMessage& message) {
    if (in.oid(message.identity) != kCodecOk) return kCodecUndecodable;
    if (in.integer(kTagInteger, message.priority) != kCodecOk) return kCodecUndecodable;
    return in.integer(kTagInteger, message.operation);
}

// First element of `bytes`: NeedMore while its header or contents are not all
// there; its tag and the size of header plus contents otherwise.
struct Outer {
    DecodeStatus status;
    // Stays 0 for NeedMore, so a short read is not mistaken for an error.
    int code;
    std::uint8_t tag;
    std::size_t header_size;
    std::size_t total;
};

// Looks only at tag and length, so it can be called again on the same bytes as more of them
// arrive. Nothing is consumed here.
Outer outer_element(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {DecodeStatus::NeedMore, 0, 0, 0, 0};
    const std::uint8_t tag = bytes[0];
    const bool constructed = (tag & 0x20) != 0;
    // Low bits that are all ones announce a tag of several bytes in BER, which this decoder does
    // not take.
    if (constructed && (tag & 0x1f) == 0x1f) return {DecodeStatus::Malformed, kCodecUndecodable, tag, 0, 0};
    // Primitive elements must have an application tag, as kSmuxClose (0x41), kSmuxRRsp (0x43) and
    // kSmuxSOut (0x44) do. A plain integer, 0x02, is refused. Constructed tags all pass here, and
    // unknown ones are refused later by decode_message_body.
    if (!constructed && (tag < 0x40 || tag > 0x4f)) return {DecodeStatus::Malformed, kCodecUndecodable, tag, 0, 0};
    std::size_t length = 0, used = 0;
    const int status = decode_length(bytes.subspan(1), length, used);
    if (status == 1) return {DecodeStatus::NeedMore, 0, tag, 0, 0};
    // Testing the limit before the sum below also keeps 1 + used + length from overflowing.
    if (status != kCodecOk || length > kMaxSmuxPduSize) return {DecodeStatus::Malformed, kCodecUndecodable, tag, 0, 0};
    // The bytes 41 01 00 have one tag byte, one length byte and one content byte, so total is 3.
    // With only the first two present the result is NeedMore.
    if (bytes.size() < 1 + used + length) return {DecodeStatus::NeedMore, 0, tag, 0, 0};
    return {DecodeStatus::Complete, 0, tag, 1 + used, 1 + used + length};
}

int decode_message_body(std::span<const std::uint8_t> element, std::uint8_t tag, SmuxMessage& message) {
    message.type = tag;
    BerReader whole(element);
    switch (tag) {
    // These PDUs are a bare integer under their own tag, so the element is read directly instead
    // of being entered.
    case kSmuxClose: case kSmuxRRsp: case kSmuxSOut: return whole.integer(tag, message.value);
    case kSmuxOpen: case kSmuxRReq: case kGetRequest: case kGetNextRequest: case kGetResponse: case kSetRequest:
    case kTrapPdu: {
        BerReader contents({});
        if (int s = whole.enter(tag, contents); s) return s;
        if (tag == kSmuxOpen) return decode_open(contents, message);
        if (tag == kSmuxRReq) return decode_rreq(contents, message);
        if (tag == kTrapPdu) return decode_trap_pdu(contents, message.trap);
        // decode_pdu sees only the contents, not the tag, so the type has to be stored here.
        message.pdu.type = tag;
        return decode_pdu(contents, message.pdu);
    }
    default: return kCodecUnknownPdu;
    }
}

}  // namespace

// Writes the list from the last binding to the first, so that it reads forwards in the output. An
// empty list still gives its header, 30 00.
int encode_varbinds(BerWriter& out, const std::vector<VarBind>& bindings, bool skip_counter64) {
    const std::size_t before = out.size();
    // The test comes before the decrement, so i runs from size - 1 down to 0 and the unsigned
    // index does not wrap inside the body.
    for (std::size_t i = bindings.size(); i-- > 0;) {
        const VarBind& binding = bindings[i];
        // Set for traps only. encode_pdu passes false, because dropping a binding from a request
        // or response would shift the positions that error_index refers to.
        if (skip_counter64 && binding.value.tag == kTagCounter64) continue;
        if (binding.name.empty()) return kCodecBadVersion;
        const std::size_t binding_start = out.size();
        if (int s = out.value(binding.value); s) return s;
        if (int s = out.oid(kTagOid, binding.name); s) return s;
        if (int s = out.header(0x30, out.size() - binding_start); s) return s;
    }
    return out.header(0x30, out.size() - before);
}

int decode_varbinds(BerReader& in, std::vector<VarBind>& bindings, std::size_t limit) {
    BerReader list({});
    if (int s = in.enter(0x30, list); s) return s;
    bindings.clear();
    while (!list.at_end()) {
        // Checked before the next binding is read, so exactly `limit` bindings are accepted and
        // one more is an error. On failure the list may hold the bindings read so far.
        if (bindings.size() >= limit) return kCodecTooManyBindings;
        BerReader pair({});
        VarBind binding;
        if (int s = list.enter(0x30, pair); s) return s;
        if (int s = pair.oid(binding.name); s) return s;
        if (int s = pair.value(binding.value); s) return s;
        // A pair holds one name and one value; anything after them makes the whole list
        // undecodable.
        if (!pair.at_end()) return kCodecUndecodable;
        bindings.push_back(std::move(binding));
    }
    return kCodecOk;
}

int encode_pdu(BerWriter& out, const SnmpPdu& pdu) {
    // The type becomes the tag of the header, so a wrong one is refused before any output.
    if (!is_request_pdu(pdu.type)) return kCodecUnknownPdu;
    const std::size_t before = out.size();
    if (int s = encode_varbinds(out, pdu.bindings, false); s) return s;
    if (int s = out.integer(kTagInteger, pdu.error_index); s) return s;
    if (int s = out.integer(kTagInteger, pdu.error_status); s) return s;
    if (int s = out.integer(kTagInteger, pdu.request_id); s) return s;
    return out.header(pdu.type, out.size() - before);
}

// Bindings go first and the enterprise last, which puts the enterprise at the front, where
// decode_trap_pdu expects it.
int encode_trap_pdu(BerWriter& out, const TrapPdu& trap) {
    const std::size_t before = out.size();
    if (int s = encode_varbinds(out, trap.bindings, true); s) return s;
    if (int s = out.unsigned_integer(kTagTimeTicks, trap.time_stamp); s) return s;
    if (int s = out.integer(kTagInteger, trap.specific_trap); s) return s;
    if (int s = out.integer(kTagInteger, trap.generic_trap); s) return s;
    if (int s = out.string(kTagIpAddress, trap.agent_addr); s) return s;
    if (int s = out.oid(kTagOid, trap.enterprise); s) return s;
    return out.header(kTrapPdu, out.size() - before);
}

int decode_pdu(BerReader& in, SnmpPdu& pdu) {
    if (in.integer(kTagInteger, pdu.request_id) != kCodecOk) return kCodecUndecodable;
    if (in.integer(kTagInteger, pdu.error_status) != kCodecOk) return kCodecUndecodable;
    if (in.integer(kTagInteger, pdu.error_index) != kCodecOk) return kCodecUndecodable;
    pdu.bindings.clear();
    // A PDU that ends after its three integers is accepted as one without bindings, even though
    // the list header is absent.
    if (in.at_end()) return kCodecOk;
    if (int s = decode_varbinds(in, pdu.bindings, kMaxPduBindings); s) return s;
    return in.at_end() ? static_cast<int>(kCodecOk) : static_cast<int>(kCodecUndecodable);
}

int decode_trap_pdu(BerReader& in, TrapPdu& trap) {
    if (in.oid(trap.enterprise) != kCodecOk) return kCodecUndecodable;
    std::vector<std::uint8_t> address;
    // Shorter addresses are accepted and filled with zeros at the end: 0A 01 becomes 10.1.0.0. The
    // limit of 4 keeps the copy below inside the array.
    if (in.octets(kTagIpAddress, address) != kCodecOk || address.size() > 4) return kCodecUndecodable;
    trap.agent_addr = {0, 0, 0, 0};
    std::copy(address.begin(), address.end(), trap.agent_addr.begin());
    if (in.integer(kTagInteger, trap.generic_trap) != kCodecOk) return kCodecUndecodable;
    if (in.integer(kTagInteger, trap.specific_trap) != kCodecOk) return kCodecUndecodable;
    if (in.unsigned_integer(kTagTimeTicks, trap.time_stamp) != kCodecOk) return kCodecUndecodable;
    trap.bindings.clear();
    if (in.at_end()) return kCodecOk;
    if (int s = decode_varbinds(in, trap.bindings, kMaxTrapBindings); s) return s;
    return in.at_end() ? static_cast<int>(kCodecOk) : static_cast<int>(kCodecUndecodable);
}

// `consumed` is set only on success. The caller removes that many bytes and calls again for the
// next PDU; with NeedMore or Malformed it stays 0.
SmuxDecoded decode_smux_message(std::span<const std::uint8_t> bytes) {
    SmuxDecoded result;
    const Outer outer = outer_element(bytes);
    result.status = outer.status;
    result.code = outer.code;
    if (outer.status != DecodeStatus::Complete) return result;
    // The slice ends with the first element, so a wrong inner length cannot reach into the PDU
    // that follows.
    const int code = decode_message_body(bytes.subspan(0, outer.total), outer.tag, result.message);
    if (code != kCodecOk) {
        result.status = DecodeStatus::Malformed;
        result.code = code;
        return result;
    }
    result.consumed = outer.total;
    return result;
}

SmuxEncoded encode_smux_message(const SmuxMessage& message) {
    BerWriter out(kMaxEncodedSize);
    int code = kCodecOk;
    switch (message.type) {
    case kSmuxOpen: code = encode_open(out, message); break;
    case kSmuxClose: case kSmuxRRsp: case kSmuxSOut: code = out.integer(message.type, message.value); break;
    case kSmuxRReq: code = encode_rreq(out, message); break;
    case kGetRequest: case kGetNextRequest: case kGetResponse: case kSetRequest: {
        // Works on a copy because message.type decides the tag, whatever pdu.type says, and the
        // message is const.
        SnmpPdu pdu = message.pdu;
        pdu.type = message.type;
        code = encode_pdu(out, pdu);
        break;
    }
    case kTrapPdu: code = encode_trap_pdu(out, message.trap); break;
    default: code = kCodecUnknownPdu;
    }
    // A failed encoding returns no bytes, so a partial PDU cannot be sent by mistake.
    if (code != kCodecOk) return {code, {}};
    const auto bytes = out.bytes();
    return {kCodecOk, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

SmuxEncoded encode_snmp_message(const SnmpMessage& message) {
    BerWriter out(kMaxEncodedSize);
    // Every type but the trap goes to encode_pdu, which refuses those outside 0xa0 to 0xa3.
    int code = message.type == kTrapPdu ? encode_trap_pdu(out, message.trap) : [&] {
        SnmpPdu pdu = message.pdu;
        pdu.type = message.type;
        return encode_pdu(out, pdu);
    }();
    if (code == kCodecOk) code = out.string(kTagOctetString, message.community);
    if (code == kCodecOk) code = out.integer(kTagInteger, message.version);
    // The writer holds nothing but this message, so its full size is the length for the outer
    // sequence.
    if (code == kCodecOk) code = out.header(0x30, out.size());
    if (code != kCodecOk) return {code, {}};
    const auto bytes = out.bytes();
    return {kCodecOk, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

SnmpDecoded decode_snmp_message(std::span<const std::uint8_t> bytes) {
    SnmpDecoded result;
    BerReader whole(bytes);
    BerReader message({});
    // Serves every return, the successful one too: the last line passes kCodecOk through it. After
    // an error the message may be partly filled, so the code must be tested first.
    auto fail = [&result](int code) {
        result.code = code;
        return result;
    };
    if (whole.enter(0x30, message) != kCodecOk) return fail(kCodecUndecodable);
    if (message.integer(kTagInteger, result.message.version) != kCodecOk) return fail(kCodecUndecodable);
    if (message.octets(kTagOctetString, result.message.community) != kCodecOk) return fail(kCodecUndecodable);
    std::uint8_t tag = 0;
    // Peeking leaves the tag in place, so the type can be checked first and enter can still read
    // the same element.
    if (message.peek_tag(tag) != kCodecOk) return fail(kCodecUndecodable);
    if (tag != kTrapPdu && !is_request_pdu(tag)) return fail(kCodecUnknownPdu);
    BerReader contents({});
    if (message.enter(tag, contents) != kCodecOk) return fail(kCodecUndecodable);
    result.message.type = tag;
    result.message.pdu.type = tag;
    const int code = tag == kTrapPdu ? decode_trap_pdu(contents, result.message.trap)
                                     : decode_pdu(contents, result.message.pdu);
    return fail(code);
}

// The same PDU registers a subtree or removes it, depending on `operation`. Fields not set here
// are not written for this type.
SmuxEncoded encode_registration(const Oid& subtree, std::int32_t operation) {
    SmuxMessage registration;
    registration.type = kSmuxRReq;
    registration.identity = subtree;
    registration.priority = -1;
    registration.operation = operation;
    return encode_smux_message(registration);
}

}  // namespace snmp
