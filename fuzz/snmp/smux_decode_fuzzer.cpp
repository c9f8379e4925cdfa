// Feeds arbitrary bytes to the SMUX/SNMP decoder as a stream, the way the
// multiplexer's agent connection does, and checks that whatever decodes
// encodes and decodes again to the same message.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "snmp/dorrik/smux_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    while (!bytes.empty()) {
        const snmp::SmuxDecoded decoded = snmp::decode_smux_message(bytes);
        if (decoded.status != snmp::DecodeStatus::Complete) break;
        if (decoded.consumed == 0 || decoded.consumed > bytes.size()) std::abort();
        const snmp::SmuxEncoded again = snmp::encode_smux_message(decoded.message);
        if (again.code == snmp::kCodecOk) {
            const snmp::SmuxDecoded back = snmp::decode_smux_message(again.bytes);
            if (back.status != snmp::DecodeStatus::Complete || !(back.message == decoded.message)) std::abort();
        }
        bytes = bytes.subspan(decoded.consumed);
    }
    (void)snmp::decode_snmp_message({data, size});
    return 0;
}
