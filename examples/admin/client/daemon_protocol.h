#pragma once
// The administration protocol of drunamd as its client speaks it: one request
// per connection, "METHOD /admindaemonV10/<name> HTTP/1.0", an empty line and
// the method's typed fields; the answer "HTTP/1.1 <status> ..." and an empty
// line, then, for status 200, the method's answer fields. Pure functions over
// bytes; texts travel here as UTF-8 and on the wire as UTF-16 units.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct EncodedRequest {
    bool ok = false;
    std::string complaint;  // why the request cannot be sent, when not ok
    std::vector<std::uint8_t> bytes;
};
// The method's name and its fields as texts, in the method's order: numbers in
// decimal, the other fields UTF-8. execproc takes its arguments after the
// application; their count is written by the encoding.
EncodedRequest EncodeDaemonRequest(std::string_view method, const std::vector<std::string>& fields);

enum class AnswerStatus { Complete, Malformed };
struct DecodedAnswer {
    AnswerStatus status = AnswerStatus::Malformed;
    int http_status = 0;               // from the status line
    std::vector<std::string> fields;   // for 200: the answer's fields as texts
    std::string complaint;             // why the bytes are no answer, when Malformed
};
// Everything the daemon sent for one request of the method.
DecodedAnswer DecodeDaemonAnswer(std::string_view method, std::span<const std::uint8_t> bytes);

// Whether the protocol knows the method.
bool IsDaemonMethod(std::string_view method);
