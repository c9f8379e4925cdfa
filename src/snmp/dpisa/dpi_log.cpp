/*
 * Prints formatted debug lines, flushing after each, and keeps one process-wide debug level that
 * is announced only when it changes.
 */
#include "snmp/dpisa/dpi_log.h"

#include <cstdarg>

namespace snmp::dpi {
namespace {
int g_debug_level = 0;
constexpr std::size_t kLogLineSize = 808;
}  // namespace

void dpilog(std::FILE* out, const char* format, ...) {
    char line[kLogLineSize];
    va_list arguments;
    va_start(arguments, format);
    // Longer output is cut to 807 characters plus the terminating zero; fputs then prints it
    // without interpreting "%" again.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fputs(line, out);
    std::fflush(out);
}

void DPIdebug(int level, std::FILE* out) {
    if (level == g_debug_level) return;
    g_debug_level = level;
    dpilog(out, "DPI Debug turned %s (level %d)\n", level > 0 ? "ON" : "OFF", level);
    if (level > 0) dpilog(out, "DPI Debug code not available\n");
    dpilog(out, "%s - %s\n", "dpi_log.cpp", kDpiVersionBanner);
}

int dpi_debug_level() { return g_debug_level; }

}  // namespace snmp::dpi
