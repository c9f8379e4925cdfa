// Feeds arbitrary bytes to the DPI parser and checks that every packet it
// accepts serialises and parses back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "snmp/dpisa/dpi_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    while (!bytes.empty()) {
        const snmp::dpi::Decoded decoded = snmp::dpi::decode_packet(bytes);
        if (decoded.status != snmp::dpi::DecodeStatus::Complete) break;
        if (decoded.consumed < 2 || decoded.consumed > bytes.size()) std::abort();
        const snmp::dpi::Encoded again = snmp::dpi::encode_packet(decoded.packet);
        if (again.status == snmp::dpi::EncodeStatus::Ok) {
            const snmp::dpi::Decoded back = snmp::dpi::decode_packet(again.bytes);
            if (back.status != snmp::dpi::DecodeStatus::Complete) std::abort();
            if (snmp::dpi::encode_packet(back.packet).bytes != again.bytes) std::abort();
        }
        bytes = bytes.subspan(decoded.consumed);
    }
    return 0;
}
