#pragma once
// The head of a request: every byte up to and including the first "\r\n\r\n",
// at most kMaximumHeadBytes, and its request line "METHOD URI rest". Pure.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr std::size_t kMaximumHeadBytes = 16384;

enum class HeadStatus { Complete, NeedMore, TooLong };

struct HeadScan {
    HeadStatus status;
    std::size_t length;  // of the head with its blank line, when Complete
};
// Looks for the end of the head at the front of the bytes received so far.
HeadScan ScanRequestHead(std::span<const std::uint8_t> received);

// Method type numbers: OPTIONS 1, GET 2, HEAD 3, POST 4, PUT 5, DELETE 6,
// TRACE 7, CONNECT 8, any other text 9; 0 for a head that was refused.
enum MethodType : int {
    METHOD_NONE = 0,
    METHOD_OPTIONS = 1,
    METHOD_GET = 2,
    METHOD_HEAD = 3,
    METHOD_POST = 4,
    METHOD_PUT = 5,
    METHOD_DELETE = 6,
    METHOD_TRACE = 7,
    METHOD_CONNECT = 8,
    METHOD_OTHER = 9,
};

struct RequestLine {
    std::string method;  // up to the first blank
    std::string uri;     // between the first and the second blank; empty without a second blank
    MethodType type = METHOD_NONE;
};
// Parses the first line of a complete head (lines end in "\r\n").
RequestLine ParseRequestLine(std::span<const std::uint8_t> head);
MethodType MethodTypeOf(const std::string& method);
