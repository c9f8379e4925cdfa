#pragma once

#include <cstdlib>
#include <string>

// Under the sanitizers the full plug-ins carry a copy of the runtime bound to
// rez's own: twice the same definitions by design, not a violation to report.
// Adds that to ASAN_OPTIONS for every program the test starts.
inline bool ToleratePluginRuntimeCopies() {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string joined = std::string(options != nullptr ? options : "") +
                               (options != nullptr && *options != '\0' ? ":" : "") + "detect_odr_violation=0";
    return ::setenv("ASAN_OPTIONS", joined.c_str(), 1) == 0;
}
