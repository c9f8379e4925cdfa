#pragma once

#include <cstdio>

namespace snmp::dpi {

constexpr const char* kDpiVersionBanner = "DPI Version 2.0.22, 96Sep30, Compiled Apr 13 2006 at 09:20:09";

// Formats into a bounded buffer and prints to `out` (standard output by default).
void dpilog(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sets the DPI debug level; announces a change on `out`.
void DPIdebug(int level, std::FILE* out = stdout);
[[nodiscard]] int dpi_debug_level();

}  // namespace snmp::dpi
