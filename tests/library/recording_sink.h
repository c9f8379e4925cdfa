#pragma once
// A stream that keeps what reaches it: the body bytes, the header blocks that
// putHeaders received, the messages, and (when told) a broken output.

#include <string>
#include <vector>

#include "library/stream/response_status.h"
#include "library/stream/stream.h"

namespace weblib_test {

struct RecordingSink {
    HTStream stream;  // first: the record is its own HTStream
    int identity = 0;            // answer to message 1 (1: a socket writer)
    std::string body;
    std::vector<std::string> header_blocks;  // status line and lines, joined
    std::vector<int> messages;
    int put_headers_result = 1;
    int status = 0;              // what status reports
    long broken_after = -1;      // status turns -1 once the body is longer
    int frees = 0;
    int aborts = 0;
    // Everything the client would see: header blocks and body in order.
    std::string wire;

    RecordingSink();
    HTStream *get() { return &stream; }
};

}  // namespace weblib_test
