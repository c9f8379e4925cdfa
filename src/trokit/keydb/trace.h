#pragma once
// Trace lines for administrators: TROKIT_TRACE=FILE appends one line per
// environment set-up, handshake and failed call. Never pass a secret here.

namespace trokit {

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace trokit
