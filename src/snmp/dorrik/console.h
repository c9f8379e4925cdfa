#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace snmp {

// Trace mask bits of the command line.
enum TraceBit : std::uint32_t {
    kTraceDpiLevel1 = 8,
    kTraceDpiLevel2 = 16,
    kTraceInternal1 = 32,
    kTraceInternal2 = 64,
    kTraceInternal3 = 128,
};
constexpr std::uint32_t kTraceMask = 224;      // trace messages of the multiplexer
constexpr std::uint32_t kTraceDetailMask = 192;

// The program's console output: every line goes to one stream (standard
// output), in the forms messages, traces, result traces and packet dumps take.
class Console {
public:
    explicit Console(std::FILE* out = stdout) : out_(out) {}

    void set_tracing(std::uint32_t tracing) { tracing_ = tracing; }
    [[nodiscard]] std::uint32_t tracing() const { return tracing_; }
    [[nodiscard]] std::FILE* out() const { return out_; }
    [[nodiscard]] bool dumping() const { return (tracing_ & kTraceInternal3) != 0; }

    // Always printed, after "file(line) ".
    void message(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Printed when the trace mask has a bit of `mask`, after "file(line): ".
    void trace(std::uint32_t mask, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // "rc=N from routine()" for failures while tracing, and always with bit 128.
    void result(const char* file, int line, int status, const char* routine);
    // Hex dump of a packet (bit 128 only).
    void dump(std::span<const std::uint8_t> bytes, const char* label);
    // A failed system call, as perror prints it.
    void system_error(const char* label);

private:
    std::FILE* out_;
    std::uint32_t tracing_ = 0;
    int dump_count_ = 0;
};

}  // namespace snmp

#define MUX_MESSAGE(console, ...) (console).message(__FILE__, __LINE__, __VA_ARGS__)
#define MUX_TRACE(console, ...) (console).trace(::snmp::kTraceMask, __FILE__, __LINE__, __VA_ARGS__)
#define MUX_TRACE_DETAIL(console, ...) (console).trace(::snmp::kTraceDetailMask, __FILE__, __LINE__, __VA_ARGS__)
#define MUX_RESULT(console, status, routine) (console).result(__FILE__, __LINE__, (status), (routine))
