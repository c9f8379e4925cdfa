// One request as the daemon reads it: the head, then body fields arriving in
// pieces of the sizes the input's first byte picks; and the same bytes as
// run-as-user pipe records.
#include <cstddef>
#include <cstdint>
#include <span>

#include "admin/daemon/methods/pipe_record.h"
#include "admin/daemon/protocol/request_head.h"
#include "admin/daemon/protocol/wire_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 7;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    const HeadScan scan = ScanRequestHead(bytes);
    std::span<const std::uint8_t> body = bytes;
    if (scan.status == HeadStatus::Complete) {
        const RequestLine line = ParseRequestLine(bytes.first(scan.length));
        if (line.uri.size() > scan.length) __builtin_trap();
        body = bytes.subspan(scan.length);
    }

    // Alternate strings and numbers, the body growing piece by piece as from a socket.
    std::size_t offset = 0;
    for (bool string_next = true; offset < body.size(); string_next = !string_next) {
        if (!string_next) {
            if (DecodeU32(body.subspan(offset)).status == FieldStatus::Complete) offset += 4;
            else break;
            continue;
        }
        StringProgress progress;
        std::size_t available = 0;
        FieldStatus status = FieldStatus::NeedMore;
        while (status == FieldStatus::NeedMore && available < body.size() - offset) {
            available = std::min(body.size() - offset, available + piece);
            status = DecodeString(body.subspan(offset, available), progress);
        }
        if (status != FieldStatus::Complete) break;
        if (progress.consumed > available || progress.units.size() > kMaximumStringUnits) __builtin_trap();
        offset += progress.consumed;
    }

    for (std::size_t at = 0; at + kPipeRecordSize <= bytes.size(); at += kPipeRecordSize) {
        const auto record = DecodePipeRecord(bytes.subspan(at).first<kPipeRecordSize>());
        if (record && record->code == 0 && (record->used == 0 || record->used > kPipeRecordData)) __builtin_trap();
    }
    return 0;
}
