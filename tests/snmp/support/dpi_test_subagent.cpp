// A DPI sub-agent for the end-to-end tests and the walk benchmark: finds the
// DPI port through the SNMP agent, registers one subtree and serves a table.
//   dpi_test_subagent HOST COMMUNITY SUBTREE COUNT [--trap]
// Objects: SUBTREE.1.i (Integer32 i, i = 1..COUNT), SUBTREE.2.0 (DisplayString
// "hello"), SUBTREE.3.0 (an OID), SUBTREE.9.0 (SET answers notWritable).
// Prints "READY" once registered.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "snmp/dpisa/agent_connection.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"
#include "snmp/dpisa/oid_text.h"

using namespace snmp::dpi;

namespace {

using Oid = std::vector<std::uint32_t>;
struct Object {
    std::uint8_t type;
    std::vector<std::uint8_t> value;
};

// Writes no leading dot, which instance_of depends on when it cuts by length.
std::string text_of(const Oid& oid) {
    std::string text;
    for (std::size_t i = 0; i < oid.size(); ++i) text += (i ? "." : "") + std::to_string(oid[i]);
    return text;
}

// Text that does not parse becomes the empty OID. It sorts before every other key, so a GETNEXT on
// it yields the first object.
Oid oid_of(const std::string& text) {
    auto parsed = snmp::oid_text_parse(text, snmp::OidCheck::Lenient);
    return parsed ? *parsed : Oid{};
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The table and the state of a SET in progress. The maps are keyed by numeric vectors, not text,
// because their order is the walk order: .1.9 comes before .1.10, which a string key would
// reverse.
struct Served {
    std::string group;  // with trailing "."
    std::map<Oid, Object> objects;
    Oid read_only;
    std::map<Oid, Object> pending;
};

std::string instance_of(const Served& served, const Oid& name) {
    const std::string text = text_of(name);
    return text.size() > served.group.size() ? text.substr(served.group.size()) : "";
}

VarBind answer(const Served& served, const Oid& name, const Object& object) {
    return VarBind{served.group, instance_of(served, name), object.type, object.value};
}

// False covers both a packet that could not be built and one that could not be sent.
bool send(int handle, const std::optional<std::vector<std::uint8_t>>& packet) {
    return packet && DPIsend_packet_to_agent(handle, packet->data(), packet->size()) == 0;
}

// Answers one request with one response. A SET spans several requests: the set phase only checks
// and stages values in pending, commit copies them into the table, and undo discards them. Values
// staged before a failing binding therefore stay in pending until a later phase removes them.
void serve(int handle, Served& served, const Packet& request) {
    std::vector<VarBind> bindings;
    int error = kNoError;
    for (const VarBind& asked : request.bindings) {
        const Oid name = oid_of(asked.object());
        if (request.type == kGet) {
            const auto found = served.objects.find(name);
            bindings.push_back(found == served.objects.end()
                                   ? VarBind{served.group, asked.instance, kNoSuchInstance, {}}
                                   : answer(served, name, found->second));
        } else if (request.type == kGetNext) {
            // The first key strictly greater than the name, which need not exist itself. After the
            // last row of column 1 the walk moves on to .2.0, and past the last object it answers
            // end of view.
            const auto found = served.objects.upper_bound(name);
            bindings.push_back(found == served.objects.end()
                                   ? VarBind{served.group, asked.instance, kEndOfMibView, {}}
                                   : answer(served, found->first, found->second));
        } else if (request.type == kSet) {
            const auto found = served.objects.find(name);
            // This has to come before the lookup: the read-only object is in the table so that GET
            // works, and would otherwise pass as an ordinary writable one.
            if (name == served.read_only) error = kNotWritable;
            else if (found == served.objects.end()) error = 11;    // noCreation
            else if (found->second.type != asked.type) error = 7;  // wrongType
            else served.pending[name] = Object{asked.type, asked.value};
            bindings.push_back(asked);
        } else if (request.type == kCommit) {
            const auto found = served.pending.find(name);
            if (found != served.pending.end()) served.objects[name] = found->second;
            served.pending.erase(name);
            bindings.push_back(asked);
        } else if (request.type == kUndo) {
            served.pending.erase(name);
            bindings.push_back(asked);
        }
        // The first error ends the loop, with the failing binding already added as the last one.
        if (error != kNoError) break;
    }
    // The error index counts from 1, so a failure on the third binding gives 3, and 0 goes with
    // success.
    const int index = error == kNoError ? 0 : static_cast<int>(bindings.size());
    send(handle, mkDPIresp(request, error, index, bindings));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST COMMUNITY SUBTREE COUNT [--trap]\n", argv[0]);
        return 2;
    }
    // Writing to a connection the agent has closed then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string subtree = argv[3];
    const int count = std::atoi(argv[4]);
    const bool send_trap = argc > 5 && std::strcmp(argv[5], "--trap") == 0;
    Served served;
    served.group = subtree + ".";
    // A COUNT that atoi reads as 0 leaves column 1 empty; the fixed objects below are still
    // served.
    for (int i = 1; i <= count; ++i)
        served.objects[oid_of(subtree + ".1." + std::to_string(i))] = Object{kInteger32, make_u32_value(i)};
    served.objects[oid_of(subtree + ".2.0")] = Object{kDisplayString, bytes_of("hello")};
    served.objects[oid_of(subtree + ".3.0")] = Object{kObjectIdentifier, bytes_of("1.3.6.1.4.1.99999.42")};
    served.read_only = oid_of(subtree + ".9.0");
    served.objects[served.read_only] = Object{kInteger32, make_u32_value(9)};

    const int handle = DPIconnect_to_agent_TCP(argv[1], argv[2]);
    if (handle < 0) {
        std::fprintf(stderr, "dpi_test_subagent: connect failed: %d\n", handle);
        return 1;
    }
    // OPEN and REGISTER go out back to back; their responses are counted in the loop below.
    if (!send(handle, mkDPIopen("1.3.6.1.4.1.99999", "test sub-agent", 10, 1, 0, {})) ||
        !send(handle, mkDPIreg(10, -1, served.group, 0, 0))) {
        std::fprintf(stderr, "dpi_test_subagent: cannot send OPEN/REGISTER\n");
        return 1;
    }
    int responses = 0;
    while (true) {
        const std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
        const int status = DPIawait_packet_from_agent(handle, -1, &bytes, &length);
        if (status == kAgentTimeout) continue;
        // The agent closing the connection is the normal end and exits with 0.
        if (status != kAgentOk) return status == kAgentClosed ? 0 : 1;
        Decoded decoded = decode_packet({bytes, length});
        if (decoded.status != DecodeStatus::Complete) return 1;
        const Packet& packet = decoded.packet;
        if (packet.type == kResponse) {
            // The second response answers REGISTER, since OPEN was sent first. Any trap goes out
            // before READY is printed, so whoever reads READY knows the send has been attempted.
            if (++responses == 2) {
                if (packet.error_code != kNoError) return 1;
                if (send_trap) {
                    std::vector<VarBind> bindings{{served.group, "2.0", kDisplayString, bytes_of("trap-text")}};
                    send(handle, mkDPItrape(6, 42, bindings, subtree));
                }
                std::printf("READY\n");
                // Stdout on a pipe is buffered in full, so without the flush a waiting test would
                // not see READY while this loop runs.
                std::fflush(stdout);
            }
            continue;
        }
        serve(handle, served, packet);
    }
}
