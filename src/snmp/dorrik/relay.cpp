// Relay of the agent's requests to the sub-agents and of sub-agent traps to
// the agent.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "snmp/dorrik/multiplexer.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"

namespace snmp {
namespace {

// Both limits count characters of dotted text, not sub-identifiers. The group limit is tested on
// text that already ends in a dot, so the dot counts towards the 8190.
constexpr std::size_t kMaxOidText = 8191;
constexpr std::size_t kMaxSubtreeText = 8190;

// The 0 for any other PDU type is the sign remote_mib_req tests for; it then answers 5 without
// contacting a sub-agent.
std::uint8_t dpi_request_type(std::uint8_t pdu_type) {
    switch (pdu_type) {
    case kGetRequest: return dpi::kGet;
    case kGetNextRequest: return dpi::kGetNext;
    case kSetRequest: return dpi::kSet;
    default: return 0;
    }
}

// DPI type and value bytes for an SNMP value (integers in the byte order the
// DPI library expects: network order). Nothing for a type DPI cannot carry.
std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> snmp_to_dpi_value(const Value& value) {
    // The cast keeps the low 32 bits, so a negative integer travels as its two's complement: -1
    // becomes 0xFFFFFFFF, and dpi_to_snmp_value turns that back into -1.
    const auto number = static_cast<std::uint32_t>(value.as_number());
    switch (value.tag) {
    case kTagInteger: return std::pair{std::uint8_t{dpi::kInteger32}, dpi::make_u32_value(number)};
    case kTagOctetString: {
        const auto* bytes = value.as_octets();
        // DPI has separate types for text and raw bytes while SNMP has one tag for both, so the
        // hint alone decides. dpi_to_snmp_value sets the same hint on the way back.
        const std::uint8_t type = value.hint == kHintDisplayString ? dpi::kDisplayString : dpi::kOctetString;
        return std::pair{type, bytes ? *bytes : std::vector<std::uint8_t>{}};
    }
    case kTagNull: return std::pair{std::uint8_t{dpi::kNull}, std::vector<std::uint8_t>(4, 0)};
    case kTagOid: {
        const std::string text = value.as_oid() ? oid_to_string(*value.as_oid()) : "";
        return std::pair{std::uint8_t{dpi::kObjectIdentifier}, std::vector<std::uint8_t>(text.begin(), text.end())};
    }
    case kTagIpAddress: {
        const auto* bytes = value.as_octets();
        std::vector<std::uint8_t> address(4, 0);
        if (bytes) std::copy(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, bytes->size())), address.begin());
        return std::pair{std::uint8_t{dpi::kIpAddress}, address};
    }
    case kTagCounter: return std::pair{std::uint8_t{dpi::kCounter32}, dpi::make_u32_value(number)};
    case kTagGauge: return std::pair{std::uint8_t{dpi::kGauge32}, dpi::make_u32_value(number)};
    case kTagTimeTicks: return std::pair{std::uint8_t{dpi::kTimeTicks}, dpi::make_u32_value(number)};
    // kTagCounter64 has no case above and ends here. For a SET that means genErr; for GET and
    // GETNEXT the value is not needed.
    default: return std::nullopt;
    }
}

std::string group_text(const Oid& subtree) { return oid_to_string(subtree) + "."; }

}  // namespace

// Builds one request in two steps: a header for the DPI type, then a binding added by the builder
// that fits this type. The result is empty when the type is not one of the five handled here or
// when a builder refuses its input.
std::optional<std::vector<std::uint8_t>> Multiplexer::make_query(std::uint8_t dpi_type, const std::string& group,
                                                                 const std::string& instance,
                                                                 std::uint8_t value_type,
                                                                 const std::vector<std::uint8_t>& value) {
    auto packet = dpi::mkDPIhdr_version(dpi_type, 2, 0);
    bool made = false;
    switch (dpi_type) {
    case dpi::kGet:
    // value_type and value are ignored for these two, which is why remote_mib_req may pass a null
    // placeholder with them.
    case dpi::kGetNext: made = dpi::mkDPIget_packet(packet->bindings, group, instance); break;
    case dpi::kSet:
    case dpi::kCommit:
    // COMMIT and UNDO repeat the group, instance and value of the SET they belong to, so callers
    // must keep those until the whole transaction is over.
    case dpi::kUndo: made = dpi::mkDPIset_packet(packet->bindings, group, instance, value_type, value); break;
    default: std::fprintf(stderr, "mkMIBquery: Unknown packet_type: %d\n", dpi_type); return std::nullopt;
    }
    if (!made) return std::nullopt;
    return dpi::mkDPIpacket(*packet);
}

// Reads packets from one sub-agent until its response arrives, and returns 0 with the response
// filled or 5. The value 0 says only that an answer came; the sub-agent's own verdict is still in
// response.error_code.
int Multiplexer::await_response(int fd, bool first_answer, dpi::Packet& response) {
    while (true) {
        std::vector<std::uint8_t> bytes;
        if (read_DPI_packet(fd, bytes, dpi::kMaxPacketSize) != 0) {
            if (first_answer) MUX_TRACE(console_, "can't read response packet or timeout\n");
            return 5;
        }
        dpi::Decoded parsed = dpi::decode_packet(bytes);
        if (parsed.status != dpi::DecodeStatus::Complete) {
            MUX_TRACE(console_, "could not parse DPI request packet\n");
            // Any status but Complete costs the sub-agent its registration. Callers must therefore
            // expect the descriptor to be gone after a 5.
            unregister_fd(fd);
            return 5;
        }
        if (parsed.packet.type == dpi::kTrap) {
            const dpi::Packet& trap = parsed.packet;
            // A sub-agent may send a trap before it answers. The trap is passed on at once and the
            // wait goes on, since taking it for the answer would pair the request with the wrong
            // packet.
            process_dpi_trapv1(trap.generic_trap, trap.specific_trap, trap.enterprise, trap.bindings);
            continue;
        }
        if (parsed.packet.type != dpi::kResponse) {
            MUX_TRACE(console_, "unexpected packet type: %d\n", parsed.packet.type);
            unregister_fd(fd);
            return 5;
        }
        response = std::move(parsed.packet);
        return 0;
    }
}

// One round trip: build, send, wait. A packet that cannot be built leaves the sub-agent registered
// because nothing was sent, while a failed send unregisters it.
int Multiplexer::send_and_await(int fd, std::uint8_t dpi_type, const std::string& group, const std::string& instance,
                                std::uint8_t value_type, const std::vector<std::uint8_t>& value,
                                dpi::Packet& response) {
    const auto packet = make_query(dpi_type, group, instance, value_type, value);
    if (!packet) {
        MUX_TRACE(console_, dpi_type == dpi::kCommit ? "error making DPI commit packet for remote agent\n"
                                                     : "error making DPI packet for remote agent\n");
        return 5;
    }
    if (DPIsend(fd, packet) != 0) {
        unregister_fd(fd);
        return 5;
    }
    return await_response(fd, true, response);
}

// SNMPv1 knows only the error codes 0 to 5, so the later ones are folded into them: 17
// (notWritable) becomes 2, 10 (wrongValue) becomes 3. Codes without a case, such as 13 or a
// negative number, become 5.
int Multiplexer::map_error_code(int code) {
    if (code >= 0 && code <= 5) return code;
    switch (code) {
    case 6: case 11: case 16: case 17: case 18:
        MUX_TRACE_DETAIL(console_, "converting error_code %d to noSuchName\n", code);
        return 2;
    case 7: case 8: case 9: case 10: case 12:
        MUX_TRACE_DETAIL(console_, "converting error_code %d to badValue\n", code);
        return 3;
    default:
        MUX_TRACE_DETAIL(console_, "converting error_code %d to genErr\n", code);
        return 5;
    }
}

// Asks one sub-agent and maps its verdict to an SNMPv1 status. The loop runs more than once only
// for GETNEXT, to step over Counter64 objects, which SNMPv1 cannot carry. The answer may be filled
// even when the status is not 0, so callers must test the status first.
int Multiplexer::rmt_call(int fd, std::uint8_t dpi_type, const std::string& group, const std::string& instance,
                          std::uint8_t value_type, const std::vector<std::uint8_t>& value, Answer& answer) {
    dpi::Packet response;
    std::string next_instance = instance;
    while (true) {
        if (const int status = send_and_await(fd, dpi_type, group, next_instance, value_type, value, response);
            status != 0)
            return status;
        int code = response.error_code;
        if (response.bindings.empty()) {
            // A SET may be confirmed without any binding, so for it an empty list with code 0 is a
            // success.
            if (dpi_type != dpi::kSet && code == 0) return 5;  // an answer without its value
            return map_error_code(code);
        }
        const dpi::VarBind& first = response.bindings.front();
        if (first.type == dpi::kCounter64 && dpi_type == dpi::kGetNext) {
            MUX_TRACE(console_, "===>skipping Counter64 varBind\n");
            const std::string object = first.object();
            // Only an answer inside our group can be asked on from; anything else ends the subtree.
            if (object.size() <= group.size() || object.compare(0, group.size(), group) != 0) return 2;
            // Asking again from the skipped object makes the sub-agent give the one after it. With
            // group "1.3.6.1.4.1.9." and object "1.3.6.1.4.1.9.2.0" the next instance is "2.0".
            next_instance = object.substr(group.size());
            continue;
        }
        // A plain GET has no next object to move to, so the Counter64 is reported as noSuchName,
        // whatever code the sub-agent sent.
        if (first.type == dpi::kCounter64 && dpi_type == dpi::kGet) code = 2;
        answer.object = first.object();
        answer.type = first.type;
        answer.value = first.value;
        return map_error_code(code);
    }
}

// An empty result always comes with a status other than 0, and a value always with 0. Counter64
// has no case and would give 5, so rmt_call and process_dpi_trapv1 deal with that type before they
// come here.
std::optional<Value> Multiplexer::dpi_to_snmp_value(std::uint8_t type, const std::vector<std::uint8_t>& value,
                                                    int& status) {
    status = 0;
    switch (type) {
    case dpi::kOctetString: return Value::octets(value);
    case dpi::kObjectIdentifier: {
        // DPI carries an OID value as its dotted text; the agent gets a real OID.
        if (auto oid = oid_from_text(std::string(value.begin(), value.end()))) return Value::object_id(*oid);
        // Text that does not parse as an OID is still delivered, as a plain octet string.
        return Value::octets(value);
    }
    case dpi::kNull: return Value::null();
    case dpi::kIpAddress: return Value::octets(value, kTagIpAddress);
    case dpi::kDisplayString: return Value::octets(value, kTagOctetString, kHintDisplayString);
    case dpi::kNoSuchObject:
    case dpi::kNoSuchInstance:
    // These three are SNMPv2 markers for a missing value. SNMPv1 has no such markers and reports
    // noSuchName, which also lets a GETNEXT in process_req go on to the next subtree.
    case dpi::kEndOfMibView: status = 2; return std::nullopt;
    case dpi::kInteger32: return Value::integer(static_cast<std::int32_t>(dpi::value_as_u32(value)));
    case dpi::kCounter32: return Value::unsigned32(kTagCounter, dpi::value_as_u32(value));
    case dpi::kGauge32: return Value::unsigned32(kTagGauge, dpi::value_as_u32(value));
    case dpi::kTimeTicks: return Value::unsigned32(kTagTimeTicks, dpi::value_as_u32(value));
    default:
        MUX_TRACE(console_, "genErr, unknown type=%d\n", type);
        status = 5;
        return std::nullopt;
    }
}

// The binding is written only after both value and name have been converted, so on an error it
// keeps what the agent sent. set_name is true for GETNEXT alone; a GET answer keeps the name that
// was asked for.
int Multiplexer::fill_varBind(VarBind& binding, const Answer& answer, bool set_name) {
    int status = 0;
    auto value = dpi_to_snmp_value(answer.type, answer.value, status);
    if (!value) return status;
    if (set_name) {
        auto name = oid_from_text(answer.object);
        if (!name) {
            MUX_TRACE(console_, "genErr\n");
            return 5;
        }
        binding.name = std::move(*name);
    }
    binding.value = std::move(*value);
    return 0;
}

// Answers for the one object the multiplexer serves itself, reached through table entries with a
// negative descriptor. GET needs the exact name, GETNEXT any name before it. A GETNEXT from the
// object itself gets 2, so process_req moves on to the following entry.
int Multiplexer::do_mib_request(std::uint8_t type, VarBind& binding) {
    const Oid port_object = *oid_from_text(kDpiPortObject);
    const int order = compare_oid_subids(binding.name, port_object);
    if ((type == kGetRequest && order == 0) || (type == kGetNextRequest && order < 0)) {
        binding.name = port_object;
        binding.value = Value::integer(dpi_port_);
        return 0;
    }
    MUX_TRACE_DETAIL(console_, "noSuchName\n");
    return 2;
}

// Turns one binding into a DPI request for the sub-agent behind `entry` and puts the answer back
// into the binding. On a status other than 0 the binding is unchanged.
int Multiplexer::remote_mib_req(std::uint8_t type, VarBind& binding, const Registration& entry, bool from_start) {
    const std::uint8_t dpi_type = dpi_request_type(type);
    if (dpi_type == 0) return 5;
    const bool inside = oid_in_subtree(binding.name, entry.subtree);
    // An empty instance asks for the first object of the group. That is needed when an earlier
    // entry was exhausted, or when a GETNEXT name lies before this subtree and has no part inside
    // it.
    const std::string full = from_start || !inside ? "" : oid_to_string(binding.name);
    const std::string group = group_text(entry.subtree);
    if (full.size() > kMaxOidText || group.size() > kMaxSubtreeText) {
        MUX_TRACE(console_, "genErr\n");
        return 5;
    }
    // For subtree 1.3.6.1.4.1.9 and name 1.3.6.1.4.1.9.2.0 this gives "2.0". A name equal to the
    // subtree is one character shorter than the group, for want of the dot, and gives an empty
    // instance.
    const std::string instance = full.size() > group.size() ? full.substr(group.size()) : "";
    std::uint8_t value_type = dpi::kNull;
    std::vector<std::uint8_t> value(4, 0);
    if (const auto converted = snmp_to_dpi_value(binding.value)) {
        value_type = converted->first;
        value = converted->second;
    } else if (type == kSetRequest) {
        MUX_TRACE(console_, "genErr\n");
        return 5;
    }
    Answer answer;
    const int status = rmt_call(entry.fd, dpi_type, group, instance, value_type, value, answer);
    MUX_RESULT(console_, status, "rmt_call");
    if (status != 0) return status;
    MUX_TRACE(console_, "Type = %x  OID = %s\n", answer.type, answer.object.c_str());
    // The binding already holds the value that was set, so there is nothing to copy back.
    if (type == kSetRequest) return 0;
    if (type == kGetNextRequest) {
        // A GetNext answer must move forward and stay in the subtree the
        // sub-agent registered; anything else would let a walk loop or stray.
        const auto name = oid_from_text(answer.object);
        // The 2 is not only an error here: process_req takes it as the end of this subtree and
        // tries the next one.
        if (!name || !oid_in_subtree(*name, entry.subtree) || compare_oid_subids(*name, binding.name) <= 0) return 2;
    }
    return fill_varBind(binding, answer, type == kGetNextRequest);
}

// Finds the entry responsible for the binding and, for GETNEXT, goes on through later entries
// while they report 2. Entries are taken in table order, so the order of the walk seen by the
// agent depends on the order of the table.
int Multiplexer::process_req(std::uint8_t type, VarBind& binding) {
    const bool get_next = type == kGetNextRequest;
    // A sub-agent may be dropped while we wait for it, which changes the live
    // table; walk a copy and skip entries that have gone.
    const std::vector<Registration> entries(table_.entries().begin(), table_.entries().end());
    std::size_t index = 0;
    // For GETNEXT the search also stops at the first subtree behind the name: asked from 1.3.5, it
    // may start at subtree 1.3.6. GET and SET need a subtree that contains the name.
    while (index < entries.size() && !oid_in_subtree(binding.name, entries[index].subtree) &&
           !(get_next && compare_oid_subids(entries[index].subtree, binding.name) > 0))
        ++index;
    if (index == entries.size()) return 2;
    int status = 2;
    bool from_start = false;
    for (; index < entries.size(); ++index) {
        const Registration& entry = entries[index];
        // Subtree and descriptor must both still match, so a subtree now held by another sub-agent
        // does not count. If every remaining entry is gone, the status stays 2.
        if (!table_.contains(entry.subtree, entry.fd)) continue;
        status = entry.fd < 0 ? do_mib_request(type, binding) : remote_mib_req(type, binding, entry, from_start);
        // GET and SET end at the first live entry. GETNEXT ends on success or on any error other
        // than 2, so a genErr is not hidden by a later subtree.
        if (!get_next || status != 2) break;
        from_start = true;
    }
    return status;
}

// Checks one SET binding and collects all that SET, COMMIT and UNDO will need, without sending
// anything. status is written only on failure.
std::optional<Multiplexer::PendingSet> Multiplexer::prepare_set(const VarBind& binding, int& status) {
    const auto it = table_.find_for(binding.name, false);
    // A negative descriptor marks the multiplexer's own object, which cannot be set and so counts
    // as noSuchName.
    if (it == table_.entries().end() || it->fd < 0) {
        status = 2;
        return std::nullopt;
    }
    const auto converted = snmp_to_dpi_value(binding.value);
    if (!converted) {
        MUX_TRACE(console_, "genErr\n");
        status = 5;
        return std::nullopt;
    }
    const std::string full = oid_to_string(binding.name);
    const std::string group = group_text(it->subtree);
    if (full.size() > kMaxOidText || group.size() > kMaxSubtreeText) {
        status = 5;
        return std::nullopt;
    }
    return PendingSet{it->fd, group, full.size() > group.size() ? full.substr(group.size()) : "", converted->first,
                      converted->second};
}

// Undoes in reverse order, so the latest change is taken back first. The result of each UNDO is
// dropped, and one failure does not keep the others from being tried.
void Multiplexer::undo_sets(const std::vector<PendingSet>& done) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        // The sub-agent may have been unregistered since its SET, perhaps by an earlier step of
        // this same loop.
        if (std::find(sa_fds_.begin(), sa_fds_.end(), it->fd) == sa_fds_.end()) continue;
        dpi::Packet response;
        (void)send_and_await(it->fd, dpi::kUndo, it->group, it->instance, it->type, it->value, response);
    }
}

// SET every binding, then COMMIT them all; when one fails, UNDO those already set.
int Multiplexer::answer_set(SnmpPdu& pdu) {
    std::vector<PendingSet> done;
    // error_index counts from 1 in SNMP, so a failure of the first binding, index 0, is reported
    // as 1.
    auto fail = [&](std::size_t index, int status, std::vector<PendingSet> to_undo) {
        undo_sets(to_undo);
        pdu.error_status = status;
        pdu.error_index = static_cast<std::int32_t>(index + 1);
        return status;
    };
    for (std::size_t i = 0; i < pdu.bindings.size(); ++i) {
        int status = 0;
        auto pending = prepare_set(pdu.bindings[i], status);
        // Bindings are prepared one by one between the sends, so a bad third binding is noticed
        // when two SETs have already been accepted; `done` holds exactly those two.
        if (!pending) return fail(i, status, done);
        dpi::Packet response;
        status = send_and_await(pending->fd, dpi::kSet, pending->group, pending->instance, pending->type,
                                pending->value, response);
        if (status == 0) status = map_error_code(response.error_code);
        MUX_RESULT(console_, status, "rmt_call");
        if (status != 0) return fail(i, status, done);
        done.push_back(std::move(*pending));
    }
    // Commits start only after each SET was accepted. Every binding added one element to `done`,
    // so i still names the right binding for error_index.
    for (std::size_t i = 0; i < done.size(); ++i) {
        const PendingSet& set = done[i];
        dpi::Packet response;
        // A sub-agent that was dropped after accepting its SET can no longer commit, which counts
        // as genErr.
        int status = std::find(sa_fds_.begin(), sa_fds_.end(), set.fd) == sa_fds_.end() ? 5 : 0;
        if (status == 0)
            status = send_and_await(set.fd, dpi::kCommit, set.group, set.instance, set.type, set.value, response);
        if (status == 0) status = map_error_code(response.error_code);
        // Only the entries after the failed one are undone, as they are set but not committed.
        // With four entries and a failure at i = 1, entries 3 and 2 get an UNDO and error_index is
        // 2.
        if (status != 0)
            return fail(i, status, std::vector<PendingSet>(done.begin() + static_cast<std::ptrdiff_t>(i + 1), done.end()));
    }
    return 0;
}

// Converts a DPI trap to a SMUX trap PDU and queues it for the agent. It runs in the middle of
// await_response and reports nothing back, so a trap that fails is dropped and the pending request
// goes on.
void Multiplexer::process_dpi_trapv1(std::int32_t generic, std::int32_t specific,
                                     const std::optional<std::string>& enterprise,
                                     const std::vector<dpi::VarBind>& bindings) {
    SmuxMessage message;
    message.type = kTrapPdu;
    TrapPdu& trap = message.trap;
    // identity_ stands in only for a missing or empty enterprise. One that is present but does not
    // parse leaves this empty, and the trap is dropped below.
    std::optional<Oid> enterprise_oid = enterprise && !enterprise->empty() ? oid_from_text(*enterprise) : identity_;
    if (!enterprise_oid || enterprise_oid->empty()) {
        MUX_MESSAGE(console_, "Out of memory\n");
        return;
    }
    trap.enterprise = std::move(*enterprise_oid);
    trap.generic_trap = generic;
    trap.specific_trap = specific;
    trap.time_stamp = 0;
    for (const dpi::VarBind& binding : bindings) {
        // Left in, this type would make the conversion below fail and lose the whole trap;
        // skipping it loses one binding.
        if (binding.type == dpi::kCounter64) {
            MUX_TRACE(console_, "===>skip Counter64 varBind\n");
            continue;
        }
        int status = 0;
        auto name = oid_from_text(binding.object());
        auto value = dpi_to_snmp_value(binding.type, binding.value, status);
        // Any other binding that cannot be converted discards the trap, so the agent does not get
        // one with bindings silently missing.
        if (!name || !value) {
            MUX_TRACE(console_, "Could not send trap\n");
            return;
        }
        trap.bindings.push_back(VarBind{std::move(*name), std::move(*value)});
    }
    MUX_TRACE_DETAIL(console_, "We have %lu varBinds\n", static_cast<unsigned long>(trap.bindings.size()));
    const SmuxEncoded encoded = encode_smux_message(message);
    MUX_RESULT(console_, encoded.code, "smux_encode_message");
    if (encoded.code != kCodecOk) {
        MUX_TRACE(console_, "Could not send trap\n");
        return;
    }
    (void)queue_towards_agent(OwnPdu::trap(encoded.bytes));
}

}  // namespace snmp
