// The response header stack writer on arbitrary origin bytes, split in two
// at a position from the first byte, with plug-in headers to merge; then the
// accessors on whatever was collected.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_record.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/stream/response_status.h"

namespace {

// Runs the header writer against a sink that accepts every byte and reports success, so what
// varies is the header bytes and where they are cut. The sink functions reach the writer through
// the kSink table, while the collected headers stay in the record, where the later calls find
// them.
int sink_write(HTStream *, const char *, int length) { return length; }
int sink_status(HTStream *, int *status) { return *status = 0; }
int sink_message(HTStream *, int, void *argument) {
    if (argument != nullptr) *static_cast<int *>(argument) = 0;
    return 0;
}
// Returns 1 only when a status line has been collected, otherwise 0.
int sink_put_headers(HTStream *, HTResponseStatus *status) { return status->statusLine != nullptr ? 1 : 0; }
int sink_free(HTStream *) { return 0; }

const HTStreamClass kSink = {"FuzzSink", sink_free, sink_free, nullptr, nullptr, sink_write, sink_status, sink_message,
                             sink_put_headers};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    static HTLibraryConfig *config = HTLibraryConfig_new();
    config->parse_output = 1;
    record->config = config;
    HTStream sink = {&kSink};
    // These two are added before the first write, so they are already waiting when the origin's
    // headers come in.
    HTClientRespHeaders_addHeader("Server", "fuzz", record);
    HTClientRespHeaders_addHeader("Set-Cookie", "f=1", record);
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The cut can fall at either end, leaving one call with zero bytes: with 4 bytes and a first
    // byte of 7, 7 % 5 = 2 gives 2 and 2.
    const size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    HTStreamStackWriter(bytes.data(), static_cast<int>(split), &sink, 0, record);
    HTStreamStackWriter(bytes.data() + split, static_cast<int>(bytes.size() - split), &sink, 0, record);
    HTClientRespHeaders_getReason(record);
    HTClientRespHeaders_getStatus(record);
    HTClientRespHeaders_getContentTypeParams(record);
    HTClientRespHeaders_setContentTypeParams("a=b", record);
    // The getters above see what the origin sent; the two checks below see status 404 and the
    // replaced parameters.
    HTClientRespHeaders_setStatus(404, nullptr, 0, record);
    HTClientRespHeaders_checkCCHeaders(record);
    HTClientRespHeaders_checkHeaderSanity(&sink, record);
    return 0;
}
