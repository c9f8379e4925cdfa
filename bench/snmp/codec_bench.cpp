// Encoding and decoding of SMUX PDUs and DPI packets, 10^6 each.
#include <benchmark/benchmark.h>

#include "snmp/dorrik/smux_codec.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"

namespace {

using namespace snmp;

// Measures encoding and decoding separately for two protocols, each on a response with one integer
// and one string binding. The builders make the sample messages, and each decoding benchmark first
// runs the encoder to get its input bytes. All of that happens before the timed loop, so only the
// codec call is measured.
SmuxMessage get_response() {
    SmuxMessage message;
    message.type = kGetResponse;
    message.pdu.type = kGetResponse;
    message.pdu.request_id = 123456;
    message.pdu.bindings = {{{1, 3, 6, 1, 4, 1, 99999, 1, 1, 4242}, Value::integer(4242)},
                            {{1, 3, 6, 1, 4, 1, 99999, 1, 2, 0}, Value::octets("hello world")}};
    return message;
}

void BM_EncodeSmuxGetResponse(benchmark::State& state) {
    const SmuxMessage message = get_response();
    for (auto _ : state) benchmark::DoNotOptimize(encode_smux_message(message));
}
BENCHMARK(BM_EncodeSmuxGetResponse)->Iterations(1'000'000);

void BM_DecodeSmuxGetResponse(benchmark::State& state) {
    // The bytes stay fixed for all iterations, so encoding cost does not enter the decoding
    // figure.
    const std::vector<std::uint8_t> bytes = encode_smux_message(get_response()).bytes;
    for (auto _ : state) benchmark::DoNotOptimize(decode_smux_message(bytes));
}
BENCHMARK(BM_DecodeSmuxGetResponse)->Iterations(1'000'000);

dpi::Packet dpi_response() {
    dpi::Packet packet = *dpi::mkDPIhdr_version(dpi::kResponse, 2, 0);
    // Group and instance join into the full name: the first binding is 1.3.6.1.4.1.99999.1.1.4242,
    // as in the SMUX sample. The string here is shorter, 5 bytes against 11.
    packet.bindings = {{"1.3.6.1.4.1.99999.1.", "1.4242", dpi::kInteger32, dpi::make_u32_value(4242)},
                       {"1.3.6.1.4.1.99999.1.", "2.0", dpi::kDisplayString, {'h', 'e', 'l', 'l', 'o'}}};
    return packet;
}

void BM_EncodeDpiResponse(benchmark::State& state) {
    const dpi::Packet packet = dpi_response();
    for (auto _ : state) benchmark::DoNotOptimize(dpi::encode_packet(packet));
}
BENCHMARK(BM_EncodeDpiResponse)->Iterations(1'000'000);

void BM_DecodeDpiResponse(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = dpi::encode_packet(dpi_response()).bytes;
    for (auto _ : state) benchmark::DoNotOptimize(dpi::decode_packet(bytes));
}
BENCHMARK(BM_DecodeDpiResponse)->Iterations(1'000'000);

}  // namespace
