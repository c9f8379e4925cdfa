/*
 * Prints messages, traces, status lines and packet dumps to one stream and flushes after each, so
 * output appears at once. The tracing mask decides whether traces, status lines and dumps are
 * shown, while messages and system errors do not depend on it.
 */
#include "snmp/dorrik/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "snmp/dorrik/value_text.h"

namespace snmp {

void Console::message(const char* file, int line, const char* format, ...) {
    std::fprintf(out_, "%s(%d) ", std::string(strip_path(file)).c_str(), line);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out_, format, arguments);
    va_end(arguments);
    std::fflush(out_);
}

void Console::trace(std::uint32_t mask, const char* file, int line, const char* format, ...) {
    if ((tracing_ & mask) == 0) return;
    std::fprintf(out_, "%s(%d): ", std::string(strip_path(file)).c_str(), line);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out_, format, arguments);
    va_end(arguments);
    std::fflush(out_);
}

void Console::result(const char* file, int line, int status, const char* routine) {
    // A failure shows as soon as any trace bit is set, a success only with kTraceInternal3.
    if (!((status != 0 && tracing_ != 0) || (tracing_ & kTraceInternal3))) return;
    std::fprintf(out_, "%s(%d): rc=%d from %s()\n", std::string(strip_path(file)).c_str(), line, status, routine);
    std::fflush(out_);
}

void Console::dump(std::span<const std::uint8_t> bytes, const char* label) {
    if (!dumping()) return;
    // The count is still 0 only before the first dump, so the banner appears once.
    if (dump_count_ == 0) std::fprintf(out_, "# %s\n", kBaseLibraryBanner);
    std::fprintf(out_, "# Dump of %d byte %s packet, count %d\n", static_cast<int>(bytes.size()), label, ++dump_count_);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out_, "%2.2x%s", bytes[i], (i + 1) % 16 == 0 ? "\n" : " ");
    std::fprintf(out_, "\n");
    std::fflush(out_);
}

void Console::system_error(const char* label) {
    // Saved first because the flush may change errno. The flush puts earlier output ahead of the
    // line on standard error.
    const int error = errno;
    std::fflush(out_);
    std::fprintf(stderr, "%s: %s\n", label, std::strerror(error));
}

}  // namespace snmp
